/*
 * Blocks SIGPIPE in the calling thread's signal mask, at most once per thread.
 */
#include "net/sigpipe.h"

#include <pthread.h>
#include <signal.h>

namespace zk {

void block_sigpipe_on_this_thread() {
    thread_local bool blocked = false;
    if (blocked) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // A failed pthread_sigmask leaves blocked false, so the next call tries again.
    blocked = ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

}  // namespace zk
