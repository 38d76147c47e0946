// The queue between the loops and the dump files: blocks keep their order and the time they
// travelled, a mark runs only once what came before it is on disk, and a writer held up by a
// slow file makes the queue ask its sessions to wait, then wakes them.

#include "engine/dump_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace zk {
namespace {

using test::TempDir;

// A clock that moves one second per reading, so each block shows when it was queued.
LocalClock ticking_clock() {
    auto second = std::make_shared<int>(0);
    return [second] { return LocalTime{2024, 3, 7, 9, 5, (*second)++}; };
}

TEST(DumpQueue, BlocksGoOutInOrderWithTheirTimeBeforeTheMarkAfterThem) {
    TempDir dir;
    auto stream = std::make_shared<DumpStream>(ticking_clock());
    ASSERT_TRUE(stream->open(dir.file("dump.log")));
    const std::string expected = format_dump_block({2024, 3, 7, 9, 5, 0}, "a", "b", "one", 3) +
                                 format_dump_block({2024, 3, 7, 9, 5, 1}, "b", "a", "two", 3) +
                                 format_dump_block({2024, 3, 7, 9, 5, 2}, "a", "b", "three", 5);
    std::promise<std::string> seen_by_mark;
    {
        DumpQueue queue(1 << 20);
        EXPECT_TRUE(queue.push(stream, "a", "b", "one", 3));
        EXPECT_TRUE(queue.push(stream, "b", "a", "two", 3));
        EXPECT_TRUE(queue.push(stream, "a", "b", "three", 5));
        EXPECT_TRUE(queue.push(stream, "a", "b", "", 0)) << "an empty chunk has no block";
        queue.after_written([&] { seen_by_mark.set_value(test::read_file(dir.file("dump.log"))); });
    }
    EXPECT_EQ(seen_by_mark.get_future().get(), expected);
    EXPECT_EQ(test::read_file(dir.file("dump.log")), expected);

    // With nothing queued the mark runs at once, on the caller's thread.
    DumpQueue idle(1 << 20);
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran_on;
    idle.after_written([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, caller);
}

// The file is a pipe nobody reads yet: the writer blocks on its first block, so what is queued
// stays queued until the test drains the pipe.
TEST(DumpQueue, FullQueueAsksToWaitUntilTheWriterCatchesUp) {
    TempDir dir;
    const std::string path = dir.file("slow.fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto stream = std::make_shared<DumpStream>(ticking_clock());
    ASSERT_TRUE(stream->open(path));

    constexpr std::size_t kChunk = 70000;  // its dump is far more than a pipe holds
    const std::string chunk(kChunk, 'x');
    std::atomic<bool> woken{false};
    {
        DumpQueue queue(100000);
        EXPECT_TRUE(queue.push(stream, "a", "b", chunk.data(), kChunk)) << "below the bound";
        EXPECT_FALSE(queue.push(stream, "a", "b", chunk.data(), kChunk)) << "at the bound";
        queue.when_room([&] { woken = true; });
        EXPECT_FALSE(woken.load()) << "nothing was written yet";

        std::atomic<bool> done{false};
        std::thread drain([&] {
            char buffer[65536];
            while (!done.load()) {
                pollfd p{reader, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) (void)::read(reader, buffer, sizeof buffer);
            }
        });
        std::promise<void> written;
        queue.after_written([&] { written.set_value(); });
        EXPECT_EQ(written.get_future().wait_for(std::chrono::seconds(30)),
                  std::future_status::ready);
        done = true;
        drain.join();
        EXPECT_TRUE(woken.load()) << "the waiting session was woken once the queue had room";
        // With room, a newcomer is told at once.
        bool at_once = false;
        queue.when_room([&] { at_once = true; });
        EXPECT_TRUE(at_once);
    }
    ::close(reader);
}

}  // namespace
}  // namespace zk
