#include "engine/relay_flow.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/descriptor_shortage.h"

namespace zk {
namespace {

constexpr std::size_t kSpliceChunk = 1 << 20;

}  // namespace

DirectionFlow::Wait RelayFlow::waits() const {
    if (pending()) return {.to = EPOLLOUT};
    return {.from = EPOLLIN};
}

Turn RelayFlow::take_turn() {
    Turn result = Turn::wants_read;
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
        const bool fresh = queued_ == 0;
        if (fresh) {
            const std::int64_t n = fill();
            if (n < 0) return Turn::ended;
            if (n == 0) {
                if (chunk == 0) result = Turn::empty;
                break;
            }
            flow_.count(static_cast<std::size_t>(n));
        }
        const int moved = drain();
        if (moved < 0) return Turn::ended;
        if (queued_ > 0) {
            // The stall clock runs from the last byte that went (or from the read).
            if (fresh || moved > 0) last_progress_ = Clock::now();
            return Turn::wants_write;
        }
        // A short read has most likely emptied the socket: wait rather than ask again.
        if (chunk_length_ < read_size_) break;
    }
    return_splice_pipe(pipe_, true);  // nothing on its way: an idle session holds no pipe
    return result;
}

// Picks where the next chunk waits: the pipe, or the buffer when no pipe can be had.
void RelayFlow::prepare_fill() {
    if (splicing_ && !pipe_.open()) {
        pipe_ = take_splice_pipe();
        if (!pipe_.open()) note_descriptor_shortage(errno);
    }
    if (pipe_.open()) {
        read_size_ = kSpliceChunk;
        return;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(copy_chunk_);
    read_size_ = copy_chunk_;
}

// Bytes read (> 0), 0 when `from` has nothing now, -1 when it closed or failed.
std::int64_t RelayFlow::fill() {
    prepare_fill();
    for (;;) {
        const ssize_t n = pipe_.open()
                              ? ::splice(flow_.from, nullptr, pipe_.write_end, nullptr, read_size_,
                                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                              : ::recv(flow_.from, buffer_.get(), read_size_, MSG_DONTWAIT);
        if (n > 0) {
            queued_ = static_cast<std::size_t>(n);
            chunk_length_ = queued_;
            return n;
        }
        if (n == 0) return -1;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) return -1;
    }
}

// Writes what `to` takes now: -1 when it failed, else 1 when any byte went, 0 when none.
int RelayFlow::drain() {
    int moved = 0;
    while (queued_ > 0) {
        const ssize_t n = pipe_.open() ? ::splice(pipe_.read_end, nullptr, flow_.to, nullptr,
                                                  queued_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                                       : ::send(flow_.to, buffer_.get() + (chunk_length_ - queued_),
                                                queued_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            queued_ -= static_cast<std::size_t>(n);
            moved = 1;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return moved;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
    if (flow_.dump) flow_.dump(buffer_.get(), chunk_length_);
    return moved;
}

}  // namespace zk
