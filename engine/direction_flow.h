#pragma once
// One direction of a TCP session on an event loop, as the session drives it: it takes turns when
// its sockets are ready, says which readiness it waits for next, and keeps the clock of the write
// stall. Internal to the engine; loop thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zk {

// empty: the source had nothing at all this turn; wants_read: it was emptied after moving bytes;
// wants_write: bytes wait for room on the destination; ended: a side closed or failed.
enum class Turn { empty, wants_read, wants_write, ended };

class DirectionFlow {
public:
    using Clock = std::chrono::steady_clock;

    // Epoll events the direction waits for on its source socket and on its destination socket.
    struct Wait {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
    };

    DirectionFlow() = default;
    virtual ~DirectionFlow() = default;
    DirectionFlow(const DirectionFlow&) = delete;
    DirectionFlow& operator=(const DirectionFlow&) = delete;

    // Moves what can be moved now: a few chunks at most, so a busy direction yields to others.
    // May throw (no memory for a buffer); the caller ends the session.
    virtual Turn take_turn() = 0;
    virtual Wait waits() const = 0;
    // True when the source holds bytes that no readiness of its socket will announce: the
    // direction needs another turn without waiting.
    virtual bool more_ready() const { return false; }

    bool pending() const { return queued_ > 0; }
    Clock::time_point last_progress() const { return last_progress_; }
    // True when bytes have waited for room for `write_wait_us` without any going.
    bool stalled(std::int64_t write_wait_us) const {
        return pending() &&
               Clock::now() - last_progress_ >= std::chrono::microseconds(write_wait_us);
    }

protected:
    // A busy direction yields to the others after this many chunks.
    static constexpr int kChunksPerTurn = 8;

    std::size_t queued_ = 0;  // read, not yet written
    Clock::time_point last_progress_;
};

}  // namespace zk
