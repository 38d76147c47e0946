// Feeds arbitrary bytes as the head of a request to an HTTP-proxy mapping. The request line goes
// to the parser: what it accepts names a real host and port and cannot smuggle a line break into
// the rewritten head. The whole input goes through the proxy's head twice, as a plain client over
// a socket pair and as a TLS client read one byte at a time: both must write the same head on
// (or the same tunnel reply back), and the plain client must keep every byte after the head.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/http_request.h"
#include "engine/loop_stream.h"
#include "engine/proxy_head.h"

namespace {

// More than a socket pair queues without a reader could block the writer; a head this long is
// refused well before (every line fits kProxyLineSize).
constexpr std::size_t kMaxInput = 32768;

// A TLS client as the proxy's head sees it (no socket to peek at): bytes served from memory,
// then the peer closes; what is written to it is kept.
class MemoryStream : public zk::LoopStream {
public:
    explicit MemoryStream(std::string_view bytes) : LoopStream(-1), bytes_(bytes) {}
    zk::IoStep read(char* buffer, std::size_t room, std::size_t& got) override {
        if (at_ == bytes_.size()) return zk::IoStep::closed;
        got = std::min(room, bytes_.size() - at_);
        std::copy_n(bytes_.data() + at_, got, buffer);
        at_ += got;
        return zk::IoStep::done;
    }
    zk::IoStep write(const char* data, std::size_t len, std::size_t& wrote) override {
        written.append(data, len);
        wrote = len;
        return zk::IoStep::done;
    }
    std::size_t taken() const { return at_; }

    std::string written;

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// How the head went: whether the proxy took it whole (else it ended the session), and what it
// wrote towards the destination and back to the client.
struct Head {
    bool whole = false;
    std::string to_destination;
    std::string to_client;
};

// Runs the head through ProxyHead; every byte is already there, so nothing waits.
Head run_head(zk::LoopStream& client) {
    Head head;
    zk::ProxyHead proxy(client);
    if (proxy.read_request() != zk::ProxyHead::Need::nothing) return head;
    MemoryStream destination("");
    const zk::ProxyHead::Need need = proxy.advance(destination);
    if (need != zk::ProxyHead::Need::nothing && need != zk::ProxyHead::Need::failed) std::abort();
    head.whole = need == zk::ProxyHead::Need::nothing;
    head.to_destination = destination.written;
    return head;
}

void check_request_line(std::string_view line) {
    const auto request = zk::parse_proxy_request(line);
    if (!request) return;
    if (request->method.empty() || line.find(request->method) == std::string_view::npos) {
        std::abort();
    }
    if (request->host.empty() || request->host.size() > zk::kProxyHostSize ||
        line.find(request->host) == std::string_view::npos ||
        request->host.find_first_of("/@?# \t\r\n") != std::string::npos) {
        std::abort();
    }
    if (request->port < 1 || request->port > 65535) std::abort();
    if ((request->kind == zk::ProxyRequestKind::tunnel) != (request->method == "CONNECT")) {
        std::abort();
    }
    if (request->kind == zk::ProxyRequestKind::tunnel) return;
    if (request->path.empty() || request->path.front() != '/' ||
        request->path.size() > zk::kProxyPathSize) {
        std::abort();
    }
    // The rewritten start is exactly a request line and the Connection line.
    const std::string start = zk::origin_request_start(*request);
    if (start.find("\r\n") != start.size() - 21 || start.find('\n') != start.size() - 20 ||
        start.substr(start.size() - 19) != "Connection: close\r\n" ||
        start.find_first_of("\r\n\t ", request->method.size() + 1) !=
            request->method.size() + 1 + request->path.size()) {
        std::abort();
    }
}

Head read_as_tls(std::string_view input, std::size_t& taken) {
    MemoryStream client(input);
    Head head = run_head(client);
    head.to_client = client.written;
    taken = client.taken();
    return head;
}

// Reads the head from a socket pair; `rest` receives what the proxy left in the socket.
Head read_as_plain(std::string_view input, std::string& rest) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    if (!input.empty() &&
        ::send(pair[1], input.data(), input.size(), 0) != static_cast<ssize_t>(input.size())) {
        std::abort();
    }
    ::shutdown(pair[1], SHUT_WR);
    zk::PlainLoopStream client(pair[0]);
    Head head = run_head(client);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        rest.append(buffer, static_cast<std::size_t>(n));
    }
    for (;;) {
        const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        head.to_client.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
    check_request_line(input.substr(0, input.find('\n')));

    std::size_t taken = 0;
    const Head tls = read_as_tls(input, taken);
    std::string rest;
    const Head plain = read_as_plain(input, rest);
    if (tls.whole != plain.whole || tls.to_destination != plain.to_destination ||
        tls.to_client != plain.to_client) {
        std::abort();
    }
    if (!plain.whole) return 0;
    // A tunnel answers its client and sends nothing on; any other request is passed on.
    if (plain.to_client.empty() == plain.to_destination.empty()) std::abort();
    if (!plain.to_client.empty() && plain.to_client != zk::kProxyTunnelReply) std::abort();
    // Not one byte past the empty line is taken from the client.
    if (rest != std::string_view(input).substr(taken)) std::abort();
    return 0;
}
