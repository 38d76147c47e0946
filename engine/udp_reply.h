#pragma once
// The reply side of a UDP session, the same on a session thread and on a loop. Internal to the
// engine.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/listener_copy.h"

namespace zk {

// Passes a reply of `n` (> 0) bytes from the destination `from` on to `client`, from the
// listening socket so the client hears it from the port it sent to; counts and dumps it. A reply
// that finds no room within `wait_us` is lost. False when the session must end: the listening
// socket is shut down, or the send failed.
bool pass_reply(const ListenerCopy& copy, SessionInfo& s, const sockaddr_in& client,
                const std::string& from, const char* data, std::size_t n, std::int64_t wait_us);

// The client's address in socket form, from the session record.
sockaddr_in client_socket_address(const SessionInfo& s);

}  // namespace zk
