/*
 * Runs submitted tasks from a bounded queue on up to most_threads_ threads, which submit starts
 * only when no thread is idle. Each thread counts itself in idle_ while it waits in serve, which
 * is how submit tells whether a new one is needed. stop sets stopping_, wakes every thread and
 * joins them once they have drained the queue.
 */
#include "net/work_pool.h"

#include <system_error>

namespace zk {

WorkPool::WorkPool(std::size_t threads, std::size_t most_queued)
    : most_threads_(threads), most_queued_(most_queued) {}

WorkPool::~WorkPool() {
    stop();
}

bool WorkPool::submit(std::function<void()> task) {
    std::unique_lock guard(lock_);
    if (stopping_ || queue_.size() >= most_queued_) return false;
    if (idle_ == 0 && threads_.size() < most_threads_) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // With threads already running the task is still queued, and one of them takes it up.
            if (threads_.empty()) return false;  // nobody would ever run it
        }
    }
    queue_.push_back(std::move(task));
    guard.unlock();
    work_.notify_one();
    return true;
}

void WorkPool::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        threads.swap(threads_);
    }
    work_.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void WorkPool::serve() {
    std::unique_lock guard(lock_);
    for (;;) {
        ++idle_;
        work_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        task();
        // The task's captures are released before the lock is taken again.
        task = nullptr;
        guard.lock();
    }
}

}  // namespace zk
