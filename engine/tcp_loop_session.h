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

// Listener thread. Hands the admitted `session` to the next loop; false when no loop would take
// it (nothing ran then). From then on the loop owns it, and holds the session's count in on_loop
// until it ends.
bool start_loop_session(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session);

}  // namespace zk
