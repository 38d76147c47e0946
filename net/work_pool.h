#pragma once
// A few threads for work that may block (name resolution), so it never holds up an event loop.
// Threads start as work comes, up to the pool's size, and stay until the pool stops; queued work
// is bounded, so a flood of it cannot grow memory without limit.
//
// Threading: submit() and stop() may be called from any thread but the pool's own. A task runs
// on a pool thread; it hands its result back itself (EventLoop::post). One lock guards the queue
// and the thread list; no task runs under it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zk {

class WorkPool {
public:
    WorkPool(std::size_t threads, std::size_t most_queued);
    ~WorkPool();  // stop()
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues `task`; false (the task is dropped unrun) when the queue is full, the pool has
    // stopped, or no thread could be had at all.
    bool submit(std::function<void()> task);
    // Runs what is queued, then ends every thread and waits for them.
    void stop();

private:
    void serve();

    const std::size_t most_threads_;
    const std::size_t most_queued_;
    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::function<void()>> queue_;  // guarded by lock_
    std::vector<std::thread> threads_;         // guarded by lock_
    std::size_t idle_ = 0;                     // guarded by lock_: threads waiting for work
    bool stopping_ = false;                    // guarded by lock_
};

}  // namespace zk
