#include "engine/proxy_head.h"

#include <sys/socket.h>

#include <cerrno>

#include "engine/head_reader.h"

namespace zk {
ProxyHead::Need ProxyHead::read_request() {
    progressed_ = false;
    std::string line;
    for (;;) {
        const HeadLine result = pop_head_line(taken_, line);
        if (result == HeadLine::too_long) return Need::failed;
        if (result == HeadLine::line) break;
        const HeadTake take = take_head_bytes(client_fd_, taken_, end_taken_);
        if (take == HeadTake::failed) return Need::failed;
        if (take == HeadTake::nothing_yet) return Need::client_bytes;
        progressed_ = true;
    }
    progressed_ = true;
    request_ = parse_proxy_request(line);
    if (!request_) return Need::failed;
    if (request_->kind == ProxyRequestKind::absolute) out_ = origin_request_start(*request_);
    return Need::nothing;
}

// A CONNECT head is dropped up to its empty line, which brings the fixed reply; any other
// request's lines join the rewritten head, without the hop-by-hop connection headers.
void ProxyHead::take_line(const std::string& line) {
    const bool tunnel = request_->kind == ProxyRequestKind::tunnel;
    if (is_blank_line(line)) {
        head_done_ = true;
        out_ += tunnel ? std::string(kProxyTunnelReply) : line;
        return;
    }
    if (tunnel) return;
    if (!is_continuation_line(line)) dropping_ = is_dropped_header(line);
    if (!dropping_) out_ += line;
}

ProxyHead::Need ProxyHead::advance(int destination_fd) {
    progressed_ = false;
    const bool tunnel = request_->kind == ProxyRequestKind::tunnel;
    std::string line;
    for (;;) {
        // A long head goes out in parts, so it never has to be held whole.
        if (head_done_ || out_.size() >= kProxyLineSize) {
            const Need need = tunnel ? flush(client_fd_, Need::client_room)
                                     : flush(destination_fd, Need::destination_room);
            if (need != Need::nothing) return need;
            if (head_done_) return Need::nothing;
        }
        const HeadLine result = pop_head_line(taken_, line);
        if (result == HeadLine::too_long) return Need::failed;
        if (result == HeadLine::line) {
            take_line(line);
            continue;
        }
        const HeadTake take = take_head_bytes(client_fd_, taken_, end_taken_);
        if (take == HeadTake::failed) return Need::failed;
        if (take == HeadTake::nothing_yet) return Need::client_bytes;
        progressed_ = true;
    }
}

// Writes what `out_` holds to `fd`: nothing once all went, else `waiting` or failed.
ProxyHead::Need ProxyHead::flush(int fd, Need waiting) {
    while (out_sent_ < out_.size()) {
        const ssize_t n = ::send(fd, out_.data() + out_sent_, out_.size() - out_sent_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            out_sent_ += static_cast<std::size_t>(n);
            progressed_ = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waiting;
        return Need::failed;
    }
    out_.clear();
    out_sent_ = 0;
    return Need::nothing;
}

}  // namespace zk
