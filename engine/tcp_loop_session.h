#pragma once
// A TCP session of any mode, run on an event loop: the TLS handshakes of a tunnel's ends, the
// destination's connect (for an HTTP proxy, the one its client's request names, after the
// head), both directions relayed under the close rule, the write stall and the handshake limit,
// and the protocol-debug dump. Internal to the engine.

#include <memory>

namespace zk {

struct EngineState;
struct ListenerCopy;
struct SessionInfo;

class EventLoop;

// On `loop`'s thread (the one that accepted the client). Begins the admitted `session` there;
// from then on the loop owns it, and holds the session's count in on_loop until it ends.
void start_loop_session(EventLoop& loop, EngineState& state,
                        const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session);

}  // namespace zk
