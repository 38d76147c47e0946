#pragma once
// One direction of a session whose two sides are plain sockets, moved without blocking: bytes
// read from `from` are queued until `to` has taken them all, and only then is `from` read again,
// so a slow reader holds its sender back instead of filling memory. A busy stream moves through a
// splice pipe, inside the kernel; small messages (most of a request/response exchange) are read
// into the loop's scratch buffer and written at once, which costs less than a pipe. Bytes `to`
// cannot take yet wait in a buffer of their own, or in the pipe, held only while they wait, so an
// idle session holds its two sockets and nothing more. Internal to the engine; loop thread only.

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
    char* prepare_fill();
    std::int64_t fill();
    int drain();
    void keep_unsent();

    PlainFlow& flow_;
    const std::size_t copy_chunk_;
    const bool splicing_;
    SplicePipe pipe_;
    std::unique_ptr<char[]> buffer_;  // the chunk when copying; unsent bytes of a small message
    const char* unsent_ = nullptr;    // the next byte to write, unless it is in the pipe
    bool busy_ = false;               // the last read was large: the next goes through the pipe
    std::size_t read_size_ = 0;
    std::size_t chunk_length_ = 0;
};

}  // namespace zk
