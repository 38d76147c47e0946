#pragma once
// The head of a request to an HTTP-proxy mapping, handled without ever waiting, for a session on
// an event loop: the request line first; then, once the destination is connected, the rest of
// the head, rewritten for the origin (or dropped, and the tunnel reply sent, for CONNECT). The
// rules are those of http_proxy.h; not one byte beyond the head's empty line is taken from the
// client. Internal to the engine; loop thread.

#include <cstddef>
#include <optional>
#include <string>

#include "engine/head_reader.h"
#include "engine/http_request.h"
#include "engine/loop_stream.h"

namespace zk {

class ProxyHead {
public:
    // What the head needs next: bytes from the client, room on the destination or on the client,
    // nothing (the head is through: the relays carry the rest), or the session must end.
    enum class Need { client_bytes, destination_room, client_room, nothing, failed };

    // `client` must outlive this.
    explicit ProxyHead(LoopStream& client) : client_(client) {}

    // Takes the request line: nothing once it is parsed (request() holds it), else client_bytes
    // or failed (closed, too long, or not a request this proxy serves).
    Need read_request();
    const ProxyRequest& request() const { return *request_; }

    // Moves the rest of the head towards `destination`, as far as the sockets allow now.
    Need advance(LoopStream& destination);

    // True when the last call moved any byte (the write wait starts again).
    bool progressed() const { return progressed_; }

private:
    Need flush(LoopStream& stream, Need waiting);
    void take_line(const std::string& line);
    HeadTake take_bytes();

    LoopStream& client_;
    std::string taken_;  // taken from the client, not yet handed out as lines
    bool end_taken_ = false;
    std::optional<ProxyRequest> request_;
    std::string out_;  // rewritten head (or the tunnel reply) not yet written
    std::size_t out_sent_ = 0;
    bool dropping_ = false;  // a folded continuation goes where its header line went
    bool head_done_ = false;
    bool progressed_ = false;
};

}  // namespace zk
