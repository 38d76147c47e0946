#pragma once
// One direction of a session with TLS on a side, between two loop streams: what is read from
// `from` is written whole to `to` before `from` is read again, so a slow reader holds its sender
// back instead of filling memory. The buffer is held only while bytes are on their way.
// Internal to the engine; loop thread only.

#include <cstddef>
#include <memory>

#include "engine/direction_flow.h"
#include "engine/loop_stream.h"
#include "engine/relay_flow.h"

namespace zk {

// What a direction reads at most at once without a protocol-debug log: a TLS record carries at
// most 16 KB, and a read returns one record.
inline constexpr std::size_t kStreamChunk = 16384;

class StreamFlow final : public DirectionFlow {
public:
    // Reads of at most `chunk` bytes. `from`, `to` and `hooks` must outlive this; `hooks` counts
    // every byte read and, unless its dump is null, sees each chunk once written whole (its
    // descriptors are the streams').
    StreamFlow(LoopStream& from, LoopStream& to, std::size_t chunk, const PlainFlow& hooks)
        : from_(from), to_(to), chunk_(chunk), hooks_(hooks) {}

    Turn take_turn() override;
    // What the last read or write that could not go on waits for, on its own socket.
    Wait waits() const override;
    bool more_ready() const override { return queued_ == 0 && from_.holds_read_bytes(); }

private:
    // -1 when `to` failed, else 1 when any byte went, 0 when none.
    int drain();

    LoopStream& from_;
    LoopStream& to_;
    const std::size_t chunk_;
    const PlainFlow& hooks_;
    std::unique_ptr<char[]> buffer_;
    std::size_t chunk_length_ = 0;  // of the chunk in buffer_
    std::size_t sent_ = 0;          // of that chunk
    IoStep read_wait_ = IoStep::want_read;
    IoStep write_wait_ = IoStep::want_write;
};

}  // namespace zk
