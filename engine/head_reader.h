#pragma once
// Takes the head of a request to an HTTP-proxy mapping from a plain client line by line, not
// one byte beyond the empty line that ends it: what follows (a body, the bytes of a tunnel) is
// left for the relays. Internal to the engine; loop thread.

#include <string>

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

}  // namespace zk
