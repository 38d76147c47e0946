#include "net/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/wait_for.h"

namespace zk {
namespace {

using test::wait_for;

TEST(WorkPool, QueueIsBoundedAndStopRunsWhatWasQueued) {
    WorkPool pool(1, 3);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocking{false};
    ASSERT_TRUE(pool.submit([&, released] {
        blocking = true;
        released.wait();
    }));
    ASSERT_TRUE(wait_for([&] { return blocking.load(); }));  // the one thread is busy
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pool.submit([&] { ++ran; })) << "queued task " << i;
    EXPECT_FALSE(pool.submit([&] { ++ran; })) << "a fourth waiting task is refused";
    release.set_value();
    pool.stop();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_FALSE(pool.submit([] {})) << "a stopped pool takes nothing";
}

TEST(WorkPool, ThreadsGrowWithWorkUpToTheSize) {
    WorkPool pool(3, 100);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.submit([&, released] {
            ++running;
            released.wait();
        }));
    }
    EXPECT_TRUE(wait_for([&] { return running.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(running.load(), 3) << "never more threads than the size";
    release.set_value();
    pool.stop();
    EXPECT_EQ(running.load(), 5);
}

}  // namespace
}  // namespace zk
