#include "engine/head_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <string_view>

#include "engine/http_request.h"
#include "net/brellix_socket.h"

namespace zk {
namespace {

// The most a peek looks at: a long head is taken in several runs.
constexpr std::size_t kPeekSize = 16384;

// How many of the `n` queued bytes at `data` belong to the head: through the empty line that
// ends it when that is among them (then `end` is set), otherwise all of them. `open_line` holds
// the bytes of an unfinished line taken before, which the first line here continues.
std::size_t head_part(const char* data, std::size_t n, std::string_view open_line, bool& end) {
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] != '\n') continue;
        // The line without its line feed: "" or "\r" ends the head.
        const bool continued = line_start == 0 && !open_line.empty();
        const std::size_t length = (continued ? open_line.size() : 0) + (i - line_start);
        const char first = continued ? open_line.front() : data[line_start];
        if (length == 0 || (length == 1 && first == '\r')) {
            end = true;
            return i + 1;
        }
        line_start = i + 1;
    }
    return n;
}

}  // namespace

HeadTake take_head_bytes(int fd, std::string& taken, bool& end_taken) {
    if (end_taken) return HeadTake::failed;  // nothing of the head is left to take
    char peeked[kPeekSize];
    ssize_t n = 0;
    for (;;) {
        n = ::recv(fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) break;
        if (n == 0) return HeadTake::failed;  // closed
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? HeadTake::nothing_yet : HeadTake::failed;
    }
    const std::size_t want = head_part(peeked, static_cast<std::size_t>(n), taken, end_taken);
    std::size_t got = 0;
    while (got < want) {  // the bytes are queued: this does not wait
        const ssize_t r = ::recv(fd, peeked + got, want - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return HeadTake::failed;
        got += static_cast<std::size_t>(r);
    }
    taken.append(peeked, want);
    return HeadTake::took;
}

HeadLine pop_head_line(std::string& taken, std::string& line) {
    const std::size_t end = taken.find('\n');
    if (end != std::string::npos && end < kProxyLineSize) {
        line.assign(taken, 0, end + 1);
        taken.erase(0, end + 1);
        return HeadLine::line;
    }
    if (end != std::string::npos || taken.size() >= kProxyLineSize) return HeadLine::too_long;
    return HeadLine::more;
}

}  // namespace zk
