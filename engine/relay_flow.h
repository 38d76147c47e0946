#pragma once
// One direction of a session whose two sides are plain sockets, moved without blocking: bytes
// read from `from` are queued (in a splice pipe when nobody looks at them and one can be had,
// otherwise in a buffer) until `to` has taken them all, and only then is `from` read again, so a
// slow reader holds its sender back instead of filling memory. The pipe is held only while
// bytes are queued. Internal to the engine; loop thread only.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <functional>

#include "engine/direction_flow.h"
#include "engine/splice_pipe_pool.h"

namespace zk {

// The two sockets of a direction and what hears of its bytes.
struct PlainFlow {
    int from = 0;
    int to = 0;
    std::function<void(std::size_t)> count;  // bytes read from `from`
    // Each chunk once written whole; null when nobody looks at the bytes, which lets them move
    // between the sockets inside the kernel.
    std::function<void(const char*, std::size_t)> dump;
};

// The buffer a direction copies through when it cannot splice (no pipe to be had, or a dump
// that must see the bytes).
inline constexpr std::size_t kRelayCopyChunk = 65536;

class RelayFlow final : public DirectionFlow {
public:
    // `flow` must outlive this. `splicing`: bytes may move inside the kernel (no dump).
    RelayFlow(PlainFlow& flow, std::size_t copy_chunk, bool splicing)
        : flow_(flow), copy_chunk_(copy_chunk), splicing_(splicing) {}
    ~RelayFlow() override { return_splice_pipe(pipe_, queued_ == 0); }  // bytes left: closed

    Turn take_turn() override;
    // Bytes queued wait for room on `to`; otherwise `from` is read.
    Wait waits() const override;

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
    std::size_t chunk_length_ = 0;
};

}  // namespace zk
