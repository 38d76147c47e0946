#pragma once
// A TCP session of any mode, run on an event loop: the TLS handshakes of a tunnel's ends, the
// destination's connect (for an HTTP proxy, the one its client's request names, after the
// head), both directions relayed under the close rule, the write stall and the handshake limit,
// and the protocol-debug dump. Internal to the engine.

#include <cstddef>
#include <memory>

namespace zk {

struct EngineState;
struct ListenerCopy;
struct SessionInfo;

class EventLoop;

// Sessions a loop may hold beyond the lightest loop before the clients it accepts are handed
// there: the kernel wakes whichever loop is idle, so clients that come together mostly land on
// one loop, and sessions that then get busy would share one core.
inline constexpr std::size_t kLoopImbalance = 4;

// On `loop`'s thread (the one that accepted the client). Begins the admitted `session` there,
// or on a loop holding at least kLoopImbalance fewer sessions; from then on that loop owns it,
// and holds the session's count in on_loop until it ends. False when the other loop would not
// take it (nothing ran then).
bool start_loop_session(EventLoop& loop, EngineState& state,
                        const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session);

}  // namespace zk
