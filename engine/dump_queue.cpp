/*
 * Moves protocol-debug writes off the relay threads: push copies a chunk and its stamp into a
 * deque, and one writer thread, started on the first push, drains it in order. Callers hold back
 * on a false push result and resume through when_room.
 */
#include "engine/dump_queue.h"

#include <utility>

namespace zk {

DumpQueue::~DumpQueue() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    work_.notify_one();
    if (writer_.joinable()) writer_.join();
}

bool DumpQueue::push(const std::shared_ptr<DumpStream>& stream, std::string_view from,
                     std::string_view to, const char* data, std::size_t n) {
    if (!stream || n == 0 || !stream->is_open()) return true;
    Item item{stream,
              stream->now(),
              std::string(from),
              std::string(to),
              std::vector<char>(data, data + n),
              nullptr};
    std::lock_guard guard(lock_);
    start_writer();
    items_.push_back(std::move(item));
    queued_bytes_ += n;
    work_.notify_one();
    return queued_bytes_ < bound_;
}

void DumpQueue::after_written(std::function<void()> done) {
    {
        std::lock_guard guard(lock_);
        if (!items_.empty()) {
            // A marker without a stream runs `done` on the writer thread after every block queued
            // before it; with nothing queued it runs here at once.
            items_.push_back(Item{.done = std::move(done)});
            return;
        }
    }
    done();
}

void DumpQueue::when_room(std::function<void()> wake) {
    {
        std::lock_guard guard(lock_);
        // With a bound of 1000 bytes, a wake is kept while 500 or more bytes are queued.
        if (queued_bytes_ >= bound_ / 2) {
            waiters_.push_back(std::move(wake));
            return;
        }
    }
    wake();
}

void DumpQueue::start_writer() {
    if (writer_.joinable()) return;
    writer_ = std::thread([this] { write_all(); });
}

std::vector<std::function<void()>> DumpQueue::take_waiters_if_room() {
    if (queued_bytes_ >= bound_ / 2) return {};
    return std::exchange(waiters_, {});
}

void DumpQueue::write_all() {
    std::unique_lock guard(lock_);
    for (;;) {
        work_.wait(guard, [this] { return ending_ || !items_.empty(); });
        if (items_.empty()) return;  // ending, and everything is written
        Item item = std::move(items_.front());
        items_.pop_front();
        guard.unlock();
        if (item.stream) {
            item.stream->write_block_at(item.time, item.from, item.to, item.data.data(),
                                        item.data.size());
        } else {
            item.done();
        }
        guard.lock();
        // A done marker has empty data, so it subtracts nothing.
        queued_bytes_ -= item.data.size();
        std::vector<std::function<void()>> wake = take_waiters_if_room();
        if (wake.empty()) continue;
        // Waiters run without the lock, so one may call push or when_room again.
        guard.unlock();
        for (const auto& w : wake)
            w();
        guard.lock();
    }
}

}  // namespace zk
