/*
 * Relays one direction in chunks: take_turn reads a chunk from from_ into a buffer made on demand,
 * and drain writes it to to_ until it is gone or to_ cannot go on. queued_ and sent_ carry a
 * half-written chunk across turns, so the next turn resumes the drain before reading again.
 * read_wait_ and write_wait_ remember what the stalled side waits for, and waits turns that into
 * epoll events.
 */
#include "engine/stream_flow.h"

#include <sys/epoll.h>

namespace zk {
namespace {

std::uint32_t events_for(IoStep wait) {
    // A read may wait for EPOLLOUT too, when its step is want_write; every other step waits for
    // EPOLLIN.
    return wait == IoStep::want_write ? EPOLLOUT : EPOLLIN;
}

}  // namespace

Turn StreamFlow::take_turn() {
    Turn result = Turn::wants_read;
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
        const bool fresh = queued_ == 0;
        if (fresh) {
            if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(chunk_);
            std::size_t got = 0;
            const IoStep step = from_.read(buffer_.get(), chunk_, got);
            if (step == IoStep::closed) return Turn::ended;
            if (step != IoStep::done) {
                read_wait_ = step;
                // Empty only when the very first read of the turn found nothing; after a chunk has
                // gone whole, the turn still reports wants_read.
                if (chunk == 0) result = Turn::empty;
                break;
            }
            queued_ = got;
            chunk_length_ = got;
            sent_ = 0;
            hooks_.count(got);
        }
        // A fresh chunk and one left over from an earlier turn drain the same way, from sent_
        // onward.
        const int moved = drain();
        if (moved < 0) return Turn::ended;
        if (queued_ > 0) {
            // The stall clock runs from the last byte that went (or from the read).
            if (fresh || moved > 0) last_progress_ = Clock::now();
            return Turn::wants_write;
        }
    }
    buffer_.reset();  // nothing on its way: an idle session holds no buffer
    return result;
}

int StreamFlow::drain() {
    int moved = 0;
    while (queued_ > 0) {
        std::size_t wrote = 0;
        const IoStep step = to_.write(buffer_.get() + sent_, queued_, wrote);
        if (step == IoStep::closed) return -1;
        if (step != IoStep::done) {
            write_wait_ = step;
            return moved;
        }
        sent_ += wrote;
        queued_ -= wrote;
        moved = 1;
    }
    // The dump sees the chunk only once every byte of it has been written.
    if (hooks_.dump) hooks_.dump(buffer_.get(), chunk_length_);
    return moved;
}

DirectionFlow::Wait StreamFlow::waits() const {
    if (pending()) return {.to = events_for(write_wait_)};
    return {.from = events_for(read_wait_)};
}

}  // namespace zk
