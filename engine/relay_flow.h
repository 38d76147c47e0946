#pragma once
// One direction of a session whose two sides are plain sockets, moved without blocking: bytes
// read from `from` are queued (in a splice pipe when nobody looks at them and one can be had,
// otherwise in a buffer) until `to` has taken them all, and only then is `from` read again, so a
// slow reader holds its sender back instead of filling memory. The pipe is held only while
// bytes are queued. Internal to the engine; one thread (a relay thread or a loop) at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/plain_relay.h"
#include "engine/splice_pipe_pool.h"

namespace zk {

// The buffer a direction copies through when it cannot splice (no pipe to be had, or a dump
// that must see the bytes).
inline constexpr std::size_t kRelayCopyChunk = 65536;

// empty: `from` had nothing at all this turn; wants_read: it was emptied after moving bytes;
// wants_write: bytes wait for room on `to`; ended: a side closed or failed.
enum class Turn { empty, wants_read, wants_write, ended };

class RelayFlow {
public:
    using Clock = std::chrono::steady_clock;

    // `flow` must outlive this. `splicing`: bytes may move inside the kernel (no dump).
    RelayFlow(PlainFlow& flow, std::size_t copy_chunk, bool splicing)
        : flow_(flow), copy_chunk_(copy_chunk), splicing_(splicing) {}
    ~RelayFlow() { return_splice_pipe(pipe_, queued_ == 0); }  // bytes left: the pipe is closed
    RelayFlow(const RelayFlow&) = delete;
    RelayFlow& operator=(const RelayFlow&) = delete;

    bool pending() const { return queued_ > 0; }
    Clock::time_point last_progress() const { return last_progress_; }
    // True when bytes have waited for room on `to` for `write_wait_us` without any going.
    bool stalled(std::int64_t write_wait_us) const;

    // Moves what can be moved now: a few chunks at most, so a busy direction yields to others.
    // May throw (no memory for the buffer); the caller ends the session.
    Turn take_turn();

private:
    void prepare_fill();
    std::int64_t fill();
    int drain();

    PlainFlow& flow_;
    const std::size_t copy_chunk_;
    const bool splicing_;
    SplicePipe pipe_;
    std::unique_ptr<char[]> buffer_;  // made when the first chunk is copied
    std::size_t read_size_ = 0;
    std::size_t queued_ = 0;
    std::size_t chunk_length_ = 0;
    Clock::time_point last_progress_;
};

}  // namespace zk
