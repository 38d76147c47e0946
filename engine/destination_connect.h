#pragma once
// Connecting a session's destination socket. Internal to the engine: connect_destination for
// session threads (it waits); the three steps below for event loops (they never wait).

#include <string>

namespace zk {

// A fresh non-blocking TCP socket connected to ip:port, or 0. Gives up early when `client_fd`
// hangs up (the client left, or the teardown shut the session down).
int connect_destination(const std::string& ip, int port, int client_fd);

// A fresh non-blocking TCP socket for a destination (never descriptor 0), or 0.
int new_destination_socket();

enum class ConnectStart { connected, in_progress, failed };
// Starts connecting `sock` to ip:port; on in_progress, wait until it is writable, then ask
// connect_succeeded.
ConnectStart begin_connect(int sock, const std::string& ip, int port);
bool connect_succeeded(int sock);

}  // namespace zk
