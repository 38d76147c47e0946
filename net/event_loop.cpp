/*
 * Each EventLoop runs one thread that waits in epoll for ready descriptors, the nearest timer
 * deadline, or an eventfd wake-up written by post() and stop(). A pass dispatches ready watchers,
 * then due timers, then posted tasks when woken, then destroys residents released during the pass,
 * and checks stopping_ under the lock. Timers live in a map keyed by id beside a min-heap of
 * deadlines; cancelling erases only from the map, so stale heap entries are dropped lazily.
 * LoopPool keeps only loops whose thread started and hands them out in turn or by fewest
 * residents.
 */
#include "net/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "net/sigpipe.h"

namespace zk {
namespace {

// At most this many ready events are taken per epoll_wait; any more stay pending for the next
// pass.
constexpr int kEventsPerPass = 256;

}  // namespace

EventLoop::EventLoop() {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // On either failure no thread starts, so running() stays false and post() turns every task
    // away.
    if (epoll_fd_ < 0 || wake_fd_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the wake-up: the only event without a watcher
    // Without the wake-up registered no post or stop could reach the loop, so no thread starts
    // either.
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {  // no thread: running() says so
    }
}

EventLoop::~EventLoop() {
    stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool EventLoop::post(std::function<void()> task) {
    {
        std::lock_guard guard(lock_);
        if (stopping_ || !running()) return false;
        posted_.push_back(std::move(task));
        if (posted_.size() > 1) return true;  // a wake-up is on its way already
    }
    const std::uint64_t one = 1;
    // The eventfd counter adds up the writes, so the single read in run_posted clears them all at
    // once.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    return true;
}

void EventLoop::stop() {
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        stopping_ = true;
    }
    // A loop that never started has nothing to join; stopping_ still turns later posts away.
    if (!running()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    // The join returns once run() has seen stopping_ at the end of a pass and has destroyed every
    // resident.
    thread_.join();
}

int EventLoop::watch(int fd, std::uint32_t events, LoopWatcher& watcher) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &watcher;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : -1;
}

int EventLoop::change(int fd, std::uint32_t events, LoopWatcher& watcher) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &watcher;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) == 0 ? 0 : -1;
}

void EventLoop::unwatch(int fd) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

EventLoop::TimerId EventLoop::add_timer(Clock::time_point when, std::function<void()> callback) {
    // Pre-increment makes the first id 1, so 0 never names a timer.
    const TimerId id = ++last_timer_;
    timers_.emplace(id, std::move(callback));
    deadlines_.push({when, id});
    return id;
}

void EventLoop::cancel_timer(TimerId id) {
    timers_.erase(id);  // its deadline is skipped when it comes up
}

LoopResident& EventLoop::adopt(std::unique_ptr<LoopResident> resident) {
    LoopResident& held = *resident;
    // Keyed by address, so release finds the owning pointer from the reference alone.
    residents_.emplace(&held, std::move(resident));
    // Mirrored in an atomic so other threads, such as LoopPool::lighter_than, read the count
    // without touching the map.
    resident_count_.store(residents_.size(), std::memory_order_relaxed);
    return held;
}

void EventLoop::release(LoopResident& resident) {
    const auto it = residents_.find(&resident);
    if (it == residents_.end()) return;
    // Moved aside instead of destroyed, so a resident may release itself from inside its own
    // callback; run() clears released_ after the pass.
    released_.push_back(std::move(it->second));
    residents_.erase(it);
    resident_count_.store(residents_.size(), std::memory_order_relaxed);
}

int EventLoop::next_timeout_ms() {
    // Cancelled timers leave their deadlines behind; popping them here keeps a cancelled timer
    // from waking the loop early.
    while (!deadlines_.empty() && !timers_.contains(deadlines_.top().id))
        deadlines_.pop();
    if (deadlines_.empty()) return -1;  // nothing timed: an idle loop never wakes
    const auto left = deadlines_.top().when - Clock::now();
    // Rounding up keeps the wait from ending just short of the deadline: 1.2 ms left waits 2 ms,
    // not 1, so run_due_timers then finds it due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // A past deadline gives a negative count, clamped to 0 so epoll_wait returns at once; very
    // distant deadlines are capped at INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

void EventLoop::run_due_timers() {
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.top().when <= now) {
        const TimerId id = deadlines_.top().id;
        deadlines_.pop();
        const auto it = timers_.find(id);
        if (it == timers_.end()) continue;
        // Taken out of the map before the call, so the callback may add or cancel timers without
        // disturbing the one now running.
        const std::function<void()> callback = std::move(it->second);
        timers_.erase(it);
        callback();
    }
}

void EventLoop::run_posted() {
    // The wake-up is taken before the tasks: a task posted after this point writes a new one.
    std::uint64_t count = 0;
    // The eventfd is non-blocking, so this read fails with EAGAIN when no wake-up is pending, as
    // in the final call after the stop; the tasks are taken regardless.
    [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard guard(lock_);
        // Swapping under the lock and running outside it lets tasks post further tasks without
        // deadlocking; those wait for the next pass.
        tasks.swap(posted_);
    }
    for (auto& task : tasks) {
        task();
        task = nullptr;  // what it held goes on this thread
    }
}

void EventLoop::run() {
    block_sigpipe_on_this_thread();
    epoll_event events[kEventsPerPass];
    for (;;) {
        const int count = ::epoll_wait(epoll_fd_, events, kEventsPerPass, next_timeout_ms());
        bool woken = false;
        for (int i = 0; i < count; ++i) {
            // A null pointer is only ever the eventfd; watch takes a reference, so a watcher's
            // pointer is never null.
            if (events[i].data.ptr == nullptr) {
                woken = true;
                continue;
            }
            // A resident released earlier in this pass is still alive here, since released_ is
            // cleared only after dispatch.
            static_cast<LoopWatcher*>(events[i].data.ptr)->on_ready(events[i].events);
        }
        run_due_timers();
        if (woken) run_posted();
        // Released residents die only after every event, timer and task of the pass has been
        // handled.
        released_.clear();
        std::lock_guard guard(lock_);
        // stopping_ is checked only at the end of a pass, so a stop finishes the pass under way
        // first.
        if (stopping_) break;
    }
    // Tasks handed over before the stop still run, so whatever they carry is owned by the loop
    // and ends with it, as every resident does, here on the loop's own thread.
    run_posted();
    // Timers still pending are dropped without being called.
    timers_.clear();
    residents_.clear();
    resident_count_.store(0, std::memory_order_relaxed);
    released_.clear();
}

LoopPool::LoopPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        auto loop = std::make_unique<EventLoop>();
        // A loop whose thread or epoll could not be had is destroyed at once, so the pool may hold
        // fewer loops than count, or none.
        if (loop->running()) loops_.push_back(std::move(loop));
    }
}

EventLoop* LoopPool::next() {
    if (loops_.empty()) return nullptr;
    // Relaxed order suffices: the counter only spreads the choice, and after it wraps the modulo
    // still gives a valid index.
    return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()].get();
}

std::vector<EventLoop*> LoopPool::all() const {
    std::vector<EventLoop*> loops;
    for (const auto& loop : loops_)
        loops.push_back(loop.get());
    return loops;
}

EventLoop* LoopPool::lighter_than(const EventLoop& loop, std::size_t margin) const {
    EventLoop* lightest = nullptr;
    for (const auto& other : loops_) {
        // Ties keep the earlier loop; each count is read separately without a lock, so the choice
        // may be a moment stale.
        if (lightest == nullptr || other->resident_count() < lightest->resident_count()) {
            lightest = other.get();
        }
    }
    if (lightest == nullptr || lightest == &loop) return nullptr;
    // With margin 4, a lightest loop holding 3 and `loop` holding 7: 3 + 4 <= 7 returns it; were
    // `loop` at 6, the result is null.
    return lightest->resident_count() + margin <= loop.resident_count() ? lightest : nullptr;
}

void LoopPool::stop() {
    for (auto& loop : loops_)
        loop->stop();
}

unsigned loops_for_this_machine() {
    // hardware_concurrency returns 0 when it cannot tell; max makes that one loop.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace zk
