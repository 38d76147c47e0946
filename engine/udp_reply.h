#pragma once
// The reply side of a UDP session. Internal to the engine.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/listener_copy.h"

namespace zk {

// Passes a reply of `n` (> 0) bytes on to `client`, from the listening socket so the client
// hears it from the port it sent to, and counts it. A loop never waits for room: a reply the
// listening socket cannot take now is lost, as a datagram may be anywhere on its way. False when
// the session must end: the listening socket is shut down, or the send failed.
bool pass_reply(const ListenerCopy& copy, SessionInfo& s, const sockaddr_in& client,
                const char* data, std::size_t n);

// The client's address in socket form, from the session record.
sockaddr_in client_socket_address(const SessionInfo& s);

}  // namespace zk
