#pragma once
// Reads the head of a request to an HTTP-proxy mapping line by line, taking from the client not
// one byte beyond the empty line that ends it: what follows (a body, the bytes of a tunnel)
// is left for the relays. Internal to the engine; session thread only.

#include <cstdint>
#include <string>

#include "engine/stream_leg.h"

namespace zk {

// What taking from a plain socket without waiting gave: bytes of the head, nothing yet, or
// nothing ever again (the client closed or failed, or the head's end was taken already).
enum class HeadTake { took, nothing_yet, failed };

// Appends to `taken` what the client `fd` has sent, up to and including the empty line that ends
// the head when that is in sight (then `end_taken` is set); never waits. `taken` must hold no
// whole line: its bytes are the start of the next one.
HeadTake take_head_bytes(int fd, std::string& taken, bool& end_taken);

// Moves the first whole line of `taken`, its line feed included, to `line`.
enum class HeadLine { line, more, too_long };
HeadLine pop_head_line(std::string& taken, std::string& line);

class HeadReader {
public:
    // Reads from `leg`. From a leg with a peekable socket (plain) whole runs of lines are taken
    // at once, seen first with MSG_PEEK; from any other (TLS) one byte per read, which the SSL
    // object serves from its buffer. Every wait for the client lasts at most `wait_us`.
    HeadReader(StreamLeg& leg, std::int64_t wait_us)
        : leg_(leg), fd_(leg.peekable_socket()), wait_us_(wait_us) {}

    // The next line, its line feed included. False when the client closed or failed, the wait
    // ran out, or the line does not fit kProxyLineSize bytes.
    bool read_line(std::string& line);

private:
    // Takes what the client has sent, up to the end of the head when that is in sight; false
    // when nothing could be taken.
    bool take_more();

    StreamLeg& leg_;
    const int fd_;
    const std::int64_t wait_us_;
    std::string taken_;  // taken from the socket, not yet handed out as lines
    bool head_end_taken_ = false;
};

}  // namespace zk
