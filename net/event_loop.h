#pragma once
// One epoll event loop on a thread of its own: descriptors, timers and tasks posted from other
// threads. Whatever lives on a loop (a relayed session) is a LoopResident the loop owns, so a
// session costs its sockets and a small record, never a thread or a stack.
//
// Threading: post() and stop() may be called from any thread. Everything else, and every
// callback (LoopWatcher::on_ready, timer callbacks, posted tasks), runs on the loop's thread
// only. The loop holds one lock, around its task queue, and calls nothing while holding it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zk {

// Told by the loop that its descriptor is ready (epoll event bits). Loop thread.
class LoopWatcher {
public:
    virtual void on_ready(std::uint32_t events) = 0;

protected:
    ~LoopWatcher() = default;
};

// Something the loop owns until it lets go of itself (EventLoop::release) or the loop ends. Its
// destructor runs on the loop's thread and may unwatch and cancel, but not release.
class LoopResident {
public:
    virtual ~LoopResident() = default;
};

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;  // 0 is never a timer

    // Starts the loop's thread; running() is false when the thread or epoll could not be had.
    EventLoop();
    // Stops the loop and joins its thread; every resident is destroyed on that thread.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool running() const { return thread_.joinable(); }

    // Any thread. Runs `task` on the loop soon; false (and the task is dropped unrun) once the
    // loop has stopped or when it never started.
    bool post(std::function<void()> task);
    // Any thread but the loop's own. Ends the loop and waits for its thread; idempotent.
    void stop();

    // --- Loop thread only ---

    // Watches `fd` for `events` (EPOLLIN, EPOLLOUT...; errors and hang-ups always come). 0 or -1.
    int watch(int fd, std::uint32_t events, LoopWatcher& watcher);
    int change(int fd, std::uint32_t events, LoopWatcher& watcher);
    void unwatch(int fd);

    // Calls `callback` once at `when` (or at the next pass when it is past) unless cancelled.
    TimerId add_timer(Clock::time_point when, std::function<void()> callback);
    void cancel_timer(TimerId id);

    // The loop owns `resident` from now on.
    LoopResident& adopt(std::unique_ptr<LoopResident> resident);
    // Any thread: how many residents the loop holds, as of a moment ago.
    std::size_t resident_count() const { return resident_count_.load(std::memory_order_relaxed); }
    // Destroys `resident` after the current pass: events already taken for it this pass may still
    // reach its watchers, which must then ignore them.
    void release(LoopResident& resident);

private:
    void run();
    void run_posted();
    int next_timeout_ms();
    void run_due_timers();

    int epoll_fd_ = -1;
    int wake_fd_ = -1;

    std::mutex lock_;                            // guards posted_ and stopping_
    std::vector<std::function<void()>> posted_;  // guarded by lock_
    bool stopping_ = false;                      // guarded by lock_

    struct Deadline {
        Clock::time_point when;
        TimerId id;
        bool operator>(const Deadline& other) const { return when > other.when; }
    };
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines_;
    std::unordered_map<TimerId, std::function<void()>> timers_;  // live ones; cancelled are gone
    TimerId last_timer_ = 0;

    std::unordered_map<LoopResident*, std::unique_ptr<LoopResident>> residents_;
    std::atomic<std::size_t> resident_count_{0};           // residents_.size(), for other threads
    std::vector<std::unique_ptr<LoopResident>> released_;  // destroyed at the end of each pass

    std::thread thread_;  // last: started once everything above exists
};

// One loop per core; residents are spread over them in turn.
class LoopPool {
public:
    explicit LoopPool(unsigned count);
    // Any thread: the loop for the next resident, or null when no loop runs.
    EventLoop* next();
    // Any thread: every loop that runs.
    std::vector<EventLoop*> all() const;
    // Any thread: the loop holding the fewest residents when it holds at least `margin` fewer
    // than `loop`, else null.
    EventLoop* lighter_than(const EventLoop& loop, std::size_t margin) const;
    // Ends every loop (not from a loop's thread).
    void stop();

private:
    std::vector<std::unique_ptr<EventLoop>> loops_;
    std::atomic<unsigned> turn_{0};
};

// How many loops a process uses: one per core, at least one.
unsigned loops_for_this_machine();

}  // namespace zk
