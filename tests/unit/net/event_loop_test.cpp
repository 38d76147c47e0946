/*
 * Tests EventLoop, which runs its own thread that runs posted tasks, calls LoopWatcher::on_ready
 * for watched descriptors, fires timers and owns adopted LoopResident objects until they are
 * released or the loop stops. Work that must happen on the loop thread, such as adopting and
 * watching, is sent there with on_loop, which posts a task and waits for its result. LoopPool is
 * checked for handing out its loops in turn and for finding one holding fewer residents than
 * another by a given margin.
 */
#include "net/event_loop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "support/wait_for.h"

namespace zk {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

// Runs `body` on the loop and waits for what it returns.
template <typename Body>
auto on_loop(EventLoop& loop, Body body) {
    // The posted task captures body and done by reference; the wait below keeps them alive until
    // the task has set the value.
    std::promise<decltype(body())> done;
    auto result = done.get_future();
    // set_value(body()) needs a value, so each body passed here returns something, which is why
    // the timer and adopt bodies end with return 0 or return true.
    EXPECT_TRUE(loop.post([&] { done.set_value(body()); }));
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    return result.get();
}

// What the readers saw, kept by the test: a reader goes on the loop thread at any moment.
struct Seen {
    std::mutex lock;
    std::string received;  // guarded by lock
    std::thread::id gone_on;
    // The atomic increment comes after gone_on is written, so a thread that loads gone as 1 also
    // sees the finished gone_on.
    std::atomic<int> gone{0};  // written after gone_on
    std::string text() {
        std::lock_guard guard(lock);
        return received;
    }
};

// A resident that reads what arrives on its socket and notes on which thread it goes.
class Reader final : public LoopResident, public LoopWatcher {
public:
    Reader(EventLoop& loop, int fd, Seen& seen) : loop_(loop), fd_(fd), seen_(seen) {}
    // Unwatching comes first so the loop never calls on_ready on a reader being destroyed; the
    // thread id records where destruction actually ran.
    ~Reader() override {
        loop_.unwatch(fd_);
        seen_.gone_on = std::this_thread::get_id();
        ++seen_.gone;
    }
    void on_ready(std::uint32_t events) override {
        char buffer[64];
        // At most 64 bytes per call, without blocking; the tests send 5 bytes, which fit in one
        // call.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            std::lock_guard guard(seen_.lock);
            seen_.received.append(buffer, static_cast<std::size_t>(n));
        }
        // recv returning 0 means the peer closed; the test then sees the destructor run, so
        // release is the last step and nothing of the object is touched after it.
        if (n == 0 || (events & EPOLLHUP)) loop_.release(*this);  // the peer left
    }

private:
    EventLoop& loop_;
    const int fd_;
    Seen& seen_;
};

// Adopts a reader of `fd` on the loop and watches its socket.
void add_reader(EventLoop& loop, int fd, Seen& seen) {
    EXPECT_EQ(on_loop(loop,
                      [&] {
                          // adopt returns the base LoopResident&; the cast holds because the
                          // object just adopted is a Reader.
                          auto& r = static_cast<Reader&>(
                              loop.adopt(std::make_unique<Reader>(loop, fd, seen)));
                          // Watching happens after adoption, inside the same task on the loop
                          // thread; watch returning 0 is the success checked below.
                          return loop.watch(fd, EPOLLIN, r);
                      }),
              0);
}

TEST(EventLoop, WatchedSocketsTasksAndResidentsLiveOnTheLoopThread) {
    EventLoop loop;
    ASSERT_TRUE(loop.running());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Seen seen;
    const std::thread::id loop_thread = on_loop(loop, [] { return std::this_thread::get_id(); });
    EXPECT_NE(loop_thread, std::this_thread::get_id());

    add_reader(loop, pair[1], seen);
    ASSERT_EQ(::send(pair[0], "hello", 5, 0), 5);
    EXPECT_TRUE(wait_for([&] { return seen.text() == "hello"; }));
    ::close(pair[0]);  // the reader lets go of itself
    EXPECT_TRUE(wait_for([&] { return seen.gone.load() == 1; }));
    EXPECT_EQ(seen.gone_on, loop_thread);

    // A resident still there when the loop stops goes on the loop's thread too.
    int second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
    Seen more;
    add_reader(loop, second[1], more);
    // stop returns only after the remaining reader was destroyed, since its count and thread are
    // checked right away with no waiting.
    loop.stop();
    EXPECT_EQ(more.gone.load(), 1);
    EXPECT_EQ(more.gone_on, loop_thread);
    EXPECT_FALSE(loop.post([] {})) << "a stopped loop takes no task";
    // pair[0] was already closed above, so only the other three descriptors are closed here.
    for (int fd : {pair[1], second[0], second[1]})
        ::close(fd);
}

TEST(EventLoop, TimersFireInDeadlineOrderAndCancelledOnesNever) {
    EventLoop loop;
    std::mutex lock;
    std::vector<std::string> fired;  // guarded by lock
    const auto note = [&](std::string what) {
        // what is copied into each callback while lock and fired are shared by reference.
        return [&, what] {
            std::lock_guard guard(lock);
            fired.push_back(what);
        };
    };
    on_loop(loop, [&] {
        const auto now = EventLoop::Clock::now();
        // All timers are added and one cancelled inside a single task on the loop thread, so the
        // cancellation lands before any of them can fire.
        loop.add_timer(now + 60ms, note("late"));
        const auto cancelled = loop.add_timer(now + 20ms, note("cancelled"));
        loop.add_timer(now + 10ms, note("early"));
        // A deadline already in the past still fires, and first, since it is the earliest.
        loop.add_timer(now - 5ms, note("past"));
        loop.cancel_timer(cancelled);
        return 0;
    });
    // The last deadline: by then the cancelled one's time has long passed.
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard guard(lock);
        return !fired.empty() && fired.back() == "late";
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(fired, (std::vector<std::string>{"past", "early", "late"}));
}

TEST(EventLoop, TasksPostedFromManyThreadsAllRunOnce) {
    EventLoop loop;
    constexpr int kThreads = 4;
    constexpr int kTasks = 5000;
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // 4 threads post 5000 tasks each, so exactly 20000 increments are expected; an ASSERT
        // failing here only leaves the lambda, not the test.
        posters.emplace_back([&] {
            for (int i = 0; i < kTasks; ++i)
                ASSERT_TRUE(loop.post([&] { ++ran; }));
        });
    }
    for (auto& poster : posters)
        poster.join();
    EXPECT_TRUE(wait_for([&] { return ran.load() == kThreads * kTasks; })) << ran.load();
}

TEST(LoopPool, HandsResidentsOutInTurn) {
    LoopPool pool(3);
    std::vector<EventLoop*> seen;
    for (int i = 0; i < 6; ++i)
        seen.push_back(pool.next());
    ASSERT_NE(seen[0], nullptr);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    // The sixth call matching the third's pattern: with 3 loops the fourth call returns the first
    // loop again.
    EXPECT_EQ(seen[0], seen[3]);
    pool.stop();
    // After stop, next still returns a loop, but that loop takes no task.
    EXPECT_FALSE(pool.next()->post([] {}));
}

TEST(LoopPool, PointsToALoopHoldingAtLeastTheMarginFewerResidents) {
    LoopPool pool(2);
    EventLoop& heavy = *pool.next();
    EventLoop& light = *pool.next();
    ASSERT_NE(&heavy, &light);
    // A resident with no behaviour, used only to raise the loop's resident count.
    struct Idle final : LoopResident {};
    const auto adopt = [](EventLoop& loop, int count) {
        on_loop(loop, [&] {
            for (int i = 0; i < count; ++i)
                loop.adopt(std::make_unique<Idle>());
            return true;
        });
    };
    adopt(heavy, 5);
    adopt(light, 2);
    EXPECT_EQ(heavy.resident_count(), 5u);
    // heavy holds 5 and light 2, a gap of 3: a margin of 3 finds light, a margin of 4 finds
    // nothing.
    EXPECT_EQ(pool.lighter_than(heavy, 3), &light);
    EXPECT_EQ(pool.lighter_than(heavy, 4), nullptr) << "only 3 fewer";
    // light is the smallest loop, so even with margin 0 no other loop qualifies and the loop
    // itself is not returned.
    EXPECT_EQ(pool.lighter_than(light, 0), nullptr) << "the lightest itself";
    pool.stop();
    // Stopping the pool drops every adopted resident, so heavy's count falls from 5 to 0.
    EXPECT_EQ(heavy.resident_count(), 0u) << "a stopped loop holds none";
}

}  // namespace
}  // namespace zk
