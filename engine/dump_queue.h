#pragma once
// Protocol-debug blocks on their way to their files: sessions on the event loops queue them,
// and one writer thread formats and writes them in the order they came, so a loop never waits on
// a disk. The queue is bounded: past its bound, push() says so and the session stops reading
// until when_room() calls it back, so a slow disk slows the logged sessions down instead of
// filling memory.
//
// Threading: every member may be called from any thread. One lock guards the queue; callbacks
// run on the writer thread without it, or on the caller's thread when they can run at once (the
// caller must not hold a lock the callback takes). The writer starts with the first use.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dump_block.h"

namespace zk {

class DumpQueue {
public:
    // `bound`: bytes of relayed data queued before push() asks the sessions to wait.
    explicit DumpQueue(std::size_t bound) : bound_(bound) {}
    // Writes everything queued, then the writer ends.
    ~DumpQueue();
    DumpQueue(const DumpQueue&) = delete;
    DumpQueue& operator=(const DumpQueue&) = delete;

    // Queues the block of `n` bytes that travelled from `from` to `to`, stamped now by the
    // stream's clock. False when the queue holds its bound or more: the caller stops reading
    // until when_room() calls it back. Nothing is queued for a closed stream or 0 bytes.
    bool push(const std::shared_ptr<DumpStream>& stream, std::string_view from, std::string_view to,
              const char* data, std::size_t n);

    // Runs `done` once every block queued before this call is written.
    void after_written(std::function<void()> done);

    // Runs `wake` once the queue has fallen below half its bound; at once when it has.
    void when_room(std::function<void()> wake);

private:
    struct Item {
        std::shared_ptr<DumpStream> stream;  // null for a `done` mark
        LocalTime time;
        std::string from;
        std::string to;
        std::vector<char> data;
        std::function<void()> done;
    };

    // With lock_ held: starts the writer unless it runs.
    void start_writer();
    void write_all();
    // With lock_ held: the waiters to wake now that the queue has room, if it has.
    std::vector<std::function<void()>> take_waiters_if_room();

    const std::size_t bound_;
    std::mutex lock_;
    std::condition_variable work_;
    std::deque<Item> items_;                      // guarded by lock_
    std::size_t queued_bytes_ = 0;                // guarded by lock_
    std::vector<std::function<void()>> waiters_;  // guarded by lock_
    bool ending_ = false;                         // guarded by lock_
    std::thread writer_;                          // started under lock_
};

}  // namespace zk
