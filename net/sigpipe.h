#pragma once
// splice() into a socket has no MSG_NOSIGNAL: a peer that is gone must end its session with
// EPIPE, not the process with SIGPIPE. Relay threads and loops block the signal for themselves.

namespace zk {

// Blocks SIGPIPE for the calling thread (once per thread; later calls cost nothing).
void block_sigpipe_on_this_thread();

}  // namespace zk
