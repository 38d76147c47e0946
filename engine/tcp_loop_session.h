#pragma once
// A TCP session whose two sides are plain sockets, run on an event loop instead of a thread: it
// connects the destination (for an HTTP proxy, the one its client's request names, after the
// head), relays both directions and applies the same close rule and write stall as a session
// thread. Internal to the engine.

#include <memory>

#include "core/port_mapping.h"

namespace zk {

struct EngineState;
struct ListenerCopy;
struct SessionInfo;

// True for the mappings whose sessions run on a loop: no TLS side and no traffic log (writing the
// dump may wait on the disk, which a loop never does).
bool session_runs_on_loop(const PortMapping& mapping);

// Listener thread. Hands the admitted `session` to the next loop; false when no loop would take
// it (nothing ran then). From then on the loop owns it, and counts as the session's one thread in
// live_threads until it ends.
bool start_loop_session(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session);

}  // namespace zk
