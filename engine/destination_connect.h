#pragma once
// Connecting a session's destination socket in three steps that never wait, for the event
// loops. Internal to the engine.

#include <string>

namespace zk {

// A fresh non-blocking TCP socket for a destination (never descriptor 0), or 0.
int new_destination_socket();

enum class ConnectStart { connected, in_progress, failed };
// Starts connecting `sock` to ip:port; on in_progress, wait until it is writable, then ask
// connect_succeeded.
ConnectStart begin_connect(int sock, const std::string& ip, int port);
bool connect_succeeded(int sock);

}  // namespace zk
