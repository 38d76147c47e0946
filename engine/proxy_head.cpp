#include "engine/proxy_head.h"

#include "engine/head_reader.h"

namespace zk {

// A plain client's head is taken in runs seen first with a peek; from TLS, one byte per read
// (served from the SSL object's buffer) up to the end of a line.
HeadTake ProxyHead::take_bytes() {
    if (client_.peekable()) return take_head_bytes(client_.fd(), taken_, end_taken_);
    if (end_taken_) return HeadTake::failed;
    bool took = false;
    for (;;) {
        char c = 0;
        std::size_t got = 0;
        const IoStep step = client_.read(&c, 1, got);
        if (step == IoStep::closed) return HeadTake::failed;
        if (step != IoStep::done) return took ? HeadTake::took : HeadTake::nothing_yet;
        took = true;
        if (c == '\n') {
            end_taken_ = taken_.empty() || taken_ == "\r";
            taken_ += c;
            return HeadTake::took;
        }
        taken_ += c;
    }
}

ProxyHead::Need ProxyHead::read_request() {
    progressed_ = false;
    std::string line;
    for (;;) {
        const HeadLine result = pop_head_line(taken_, line);
        if (result == HeadLine::too_long) return Need::failed;
        if (result == HeadLine::line) break;
        const HeadTake take = take_bytes();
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

ProxyHead::Need ProxyHead::advance(LoopStream& destination) {
    progressed_ = false;
    const bool tunnel = request_->kind == ProxyRequestKind::tunnel;
    std::string line;
    for (;;) {
        // A long head goes out in parts, so it never has to be held whole.
        if (head_done_ || out_.size() >= kProxyLineSize) {
            const Need need = tunnel ? flush(client_, Need::client_room)
                                     : flush(destination, Need::destination_room);
            if (need != Need::nothing) return need;
            if (head_done_) return Need::nothing;
        }
        const HeadLine result = pop_head_line(taken_, line);
        if (result == HeadLine::too_long) return Need::failed;
        if (result == HeadLine::line) {
            take_line(line);
            continue;
        }
        const HeadTake take = take_bytes();
        if (take == HeadTake::failed) return Need::failed;
        if (take == HeadTake::nothing_yet) return Need::client_bytes;
        progressed_ = true;
    }
}

// Writes what `out_` holds to `stream`: nothing once all went, else `waiting` or failed.
ProxyHead::Need ProxyHead::flush(LoopStream& stream, Need waiting) {
    while (out_sent_ < out_.size()) {
        std::size_t wrote = 0;
        const IoStep step = stream.write(out_.data() + out_sent_, out_.size() - out_sent_, wrote);
        if (step == IoStep::closed) return Need::failed;
        if (step != IoStep::done) return waiting;
        out_sent_ += wrote;
        progressed_ = true;
    }
    out_.clear();
    out_sent_ = 0;
    return Need::nothing;
}

}  // namespace zk
