#include "engine/relay_flow.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/descriptor_shortage.h"

namespace zk {
namespace {

// At most what one turn moves: a busy stream yields its loop to the other sessions every
// quarter of a megabyte (a fraction of a millisecond), so it cannot hold up their replies.
constexpr std::size_t kTurnBytes = 256 << 10;
// A read this large says the stream is busy: its next chunks go through a pipe.
constexpr std::size_t kSmallRead = 16384;

// Where a loop reads small messages: they are written at once, so one buffer serves every
// session of the loop.
char* scratch() {
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(kSmallRead);
    return buffer.get();
}

}  // namespace

DirectionFlow::Wait RelayFlow::waits() const {
    if (pending()) return {.to = EPOLLOUT};
    return {.from = EPOLLIN};
}

Turn RelayFlow::take_turn() {
    Turn result = Turn::wants_read;
    std::size_t moved_this_turn = 0;
    for (int chunk = 0; chunk < kChunksPerTurn && moved_this_turn < kTurnBytes; ++chunk) {
        const bool fresh = queued_ == 0;
        if (fresh) {
            const std::int64_t n = fill();
            if (n < 0) return Turn::ended;
            if (n == 0) {
                if (chunk == 0) result = Turn::empty;
                break;
            }
            flow_.count(static_cast<std::size_t>(n));
            moved_this_turn += static_cast<std::size_t>(n);
        }
        const int moved = drain();
        if (moved < 0) return Turn::ended;
        if (queued_ > 0) {
            keep_unsent();
            // The stall clock runs from the last byte that went (or from the read).
            if (fresh || moved > 0) last_progress_ = Clock::now();
            return Turn::wants_write;
        }
        // A short read has most likely emptied the socket: wait rather than ask again.
        if (chunk_length_ < read_size_) break;
    }
    // Nothing on its way: an idle session holds no pipe and no buffer.
    return_splice_pipe(pipe_, true);
    if (splicing_) buffer_.reset();
    return result;
}

// Picks where the next chunk is read to: the pipe for a busy stream, the loop's scratch buffer
// for a small message, the direction's own buffer when every byte must be seen (a dump) or no
// pipe can be had. Null for the pipe.
char* RelayFlow::prepare_fill() {
    if (splicing_ && busy_ && !pipe_.open()) {
        pipe_ = take_splice_pipe();
        if (!pipe_.open()) note_descriptor_shortage(errno);
    }
    if (pipe_.open()) {
        read_size_ = kTurnBytes;
        return nullptr;
    }
    if (splicing_) {
        buffer_.reset();  // what it held has gone
        read_size_ = std::min(kSmallRead, copy_chunk_);
        return scratch();
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(copy_chunk_);
    read_size_ = copy_chunk_;
    return buffer_.get();
}

// Bytes read (> 0), 0 when `from` has nothing now, -1 when it closed or failed.
std::int64_t RelayFlow::fill() {
    char* const into = prepare_fill();
    for (;;) {
        const ssize_t n = into == nullptr ? ::splice(flow_.from, nullptr, pipe_.write_end, nullptr,
                                                     read_size_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                                          : ::recv(flow_.from, into, read_size_, MSG_DONTWAIT);
        if (n > 0) {
            queued_ = static_cast<std::size_t>(n);
            chunk_length_ = queued_;
            unsent_ = into;
            busy_ = queued_ >= kSmallRead;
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
        const ssize_t n = unsent_ == nullptr
                              ? ::splice(pipe_.read_end, nullptr, flow_.to, nullptr, queued_,
                                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                              : ::send(flow_.to, unsent_, queued_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            queued_ -= static_cast<std::size_t>(n);
            if (unsent_ != nullptr) unsent_ += n;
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

// Bytes left in the loop's scratch buffer move to a buffer of the direction's own: the next
// session on the loop reads into the scratch buffer.
void RelayFlow::keep_unsent() {
    if (unsent_ == nullptr || buffer_) return;
    buffer_ = std::make_unique_for_overwrite<char[]>(queued_);
    std::memcpy(buffer_.get(), unsent_, queued_);
    unsent_ = buffer_.get();
}

}  // namespace zk
