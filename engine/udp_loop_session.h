#pragma once
// The reply side of a UDP client session on an event loop instead of a thread: its destination
// socket is watched for replies, which go back to the client, and a timer ends the session once
// it has been quiet for the idle limit. Internal to the engine.

#include <memory>

namespace zk {

struct EngineState;
struct ListenerCopy;
struct SessionInfo;

// Listener thread. Hands the session (its destination socket connected, its first datagram sent)
// to the next loop; false when no loop would take it.
bool start_udp_loop_session(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                            const std::shared_ptr<SessionInfo>& session);

}  // namespace zk
