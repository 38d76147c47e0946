/*
 * Implements the gateway client's socket helpers over the brellix_socket primitives. Every socket
 * is made non-blocking when it is created, and every wait becomes a microsecond bound handed to a
 * primitive. Socket owns one descriptor and can be moved but not copied; release hands the number
 * over without closing it. connect_tcp, send_all and receive_until_closed together make one HTTP
 * exchange. Each is bounded by an idle limit and by a Deadline the caller computes once, and
 * time_left clamps that Deadline so a wait is never negative.
 */
#include "upnp/upnp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "net/brellix_socket.h"
#include "net/socket_address.h"

namespace zk::upnp_net {
namespace {

// Size of one receive. receive_until_closed asks for at most this many bytes per call, and for
// fewer once out nears max_size.
constexpr std::size_t kReceiveBlock = 102400;

// Rejects ports outside 1..65535 before make_socket_address sees them. is_ipv4_endpoint and
// send_datagram both rely on this.
std::optional<sockaddr_in> ipv4_address(const std::string& host, int port) {
    sockaddr_in address{};
    if (port < 1 || port > 65535 || !make_socket_address(host.c_str(), port, address)) {
        return std::nullopt;
    }
    return address;
}

// Ready, and yet nothing to move after all: the next pass waits again.
bool would_block(int error) {
    // Both values are tested because POSIX allows them to differ.
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Converts a limit to the microseconds the primitives take, with negatives clamped: -5 ms gives 0,
// and 250 ms gives 250000.
std::int64_t microseconds(std::chrono::milliseconds limit) {
    return std::max<std::int64_t>(limit.count(), 0) * 1000;
}

// A new socket of the family's kind, non-blocking; not open when either step failed.
Socket new_socket(int (*create)(int&)) {
    int fd = 0;
    if (create(fd) != kSocketDone) return {};
    Socket socket(fd);
    // When the switch to non-blocking fails, the descriptor is closed and the returned Socket
    // reports not open, so callers need only check is_open.
    if (brellix_socket_set_block(fd, 0) != kSocketDone) socket.close();
    return socket;
}

}  // namespace

// duration_cast truncates toward zero, so 1.9 ms left reads as 1 ms.
std::chrono::milliseconds time_left(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds::zero());
}

bool is_ipv4_endpoint(const std::string& host, int port) {
    return ipv4_address(host, port).has_value();
}

// Moving onto itself does nothing. Otherwise the current descriptor is closed first, then the
// other's is taken, leaving the other at -1.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

// Repeated calls close only once, since fd_ is left at -1.
void Socket::close() {
    if (is_open()) brellix_socket_close(fd_);
    fd_ = -1;
}

// Ownership passes to the caller, who must close the returned descriptor; this Socket is left not
// open.
int Socket::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Socket open_search_socket() {
    Socket socket = new_socket(brellix_socket_udp_create);
    if (!socket.is_open()) return socket;
    const int on = 1;
    // SO_BROADCAST lets send_datagram reach broadcast addresses. A socket without it is closed, so
    // callers see a single failure case.
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) socket.close();
    return socket;
}

bool send_datagram(const Socket& socket, const std::string& address, std::uint16_t port,
                   std::string_view data) {
    const std::optional<sockaddr_in> to = ipv4_address(address, port);
    if (!socket.is_open() || !to) return false;
    // The primitive sets length to the bytes sent; a datagram sent only in part counts as a
    // failure.
    std::size_t length = data.size();
    return brellix_socket_udp_send_to(socket.fd(), data.data(), length, 0, *to) == kSocketDone &&
           length == data.size();
}

std::optional<std::string> receive_datagram(const Socket& socket, std::chrono::milliseconds wait,
                                            std::size_t max_size) {
    if (!socket.is_open()) return std::nullopt;
    std::vector<char> buffer(max_size);
    std::size_t length = buffer.size();
    // An empty datagram reads as the end of a stream would: nothing worth keeping either way.
    if (brellix_socket_recv(socket.fd(), buffer.data(), length, microseconds(wait)) !=
        kSocketDone) {
        return std::nullopt;
    }
    // length now holds the bytes received, so only that prefix of the max_size buffer is returned.
    return std::string(buffer.data(), length);
}

Socket connect_tcp(const std::string& host, int port, std::chrono::milliseconds limit) {
    if (!is_ipv4_endpoint(host, port)) return {};
    Socket socket = new_socket(brellix_socket_tcp_create);
    if (!socket.is_open()) return socket;
    // Non-blocking, so a gateway that never answers costs `limit`, not the kernel's minutes.
    if (brellix_socket_connect(socket.fd(), host.c_str(), port) == kSocketDone) return socket;
    // Any failure other than EINPROGRESS is final. Otherwise the connect is pending, and the code
    // waits up to limit for it to settle.
    if (errno != EINPROGRESS ||
        brellix_socket_wait(socket.fd(), 0, microseconds(limit)) != kSocketDone) {
        return {};
    }
    // A finished wait does not mean the connect succeeded; SO_ERROR reports whether the connect
    // itself failed, for example with ECONNREFUSED.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return {};
    return socket;
}

bool send_all(const Socket& socket, std::string_view data, std::chrono::milliseconds idle_limit,
              Deadline deadline) {
    while (!data.empty()) {
        if (!socket.is_open()) return false;
        // Each send waits at most the idle limit, shortened to what the deadline leaves: with a 2
        // s idle limit and 500 ms left, the wait is 500 ms.
        const auto limit = std::min(idle_limit, time_left(deadline));
        std::size_t length = data.size();
        // A wait that ran out moved nothing: the peer stopped taking bytes or time is up.
        const int result =
            brellix_socket_send(socket.fd(), data.data(), length, microseconds(limit));
        // A would-block result sends nothing, and the loop retries with a recomputed limit.
        if (result == kSocketError && would_block(errno)) continue;
        // A success that moved zero bytes also ends the loop, so the loop cannot repeat without
        // progress.
        if (result != kSocketDone || length == 0) return false;
        data.remove_prefix(length);
    }
    return true;
}

ReceiveEnd receive_until_closed(const Socket& socket, std::chrono::milliseconds idle_limit,
                                Deadline deadline, std::size_t max_size, std::string& out) {
    std::vector<char> block(kReceiveBlock);
    for (;;) {
        // Checked before each receive, so the loop ends once out holds max_size + 1 bytes; it also
        // keeps the subtraction below from wrapping.
        if (out.size() > max_size) return ReceiveEnd::too_large;
        if (!socket.is_open()) return ReceiveEnd::failed;
        const auto left = time_left(deadline);
        // Never more than one byte past the limit, so a hostile peer cannot make us hold more.
        std::size_t length = std::min(block.size() - 1, max_size - out.size()) + 1;
        const int result = brellix_socket_recv(socket.fd(), block.data(), length,
                                               microseconds(std::min(idle_limit, left)));
        if (result == kSocketTimeout) {
            // A timeout is blamed on the deadline when the deadline, not the idle limit, set the
            // wait: with a 3 s idle limit and 1 s left, a timeout gives deadline.
            return left < idle_limit ? ReceiveEnd::deadline : ReceiveEnd::silent;
        }
        if (result == kSocketError && would_block(errno)) continue;
        // An errno of 0 is taken as the peer having closed; any other value means the receive
        // failed.
        if (result != kSocketDone) return errno == 0 ? ReceiveEnd::closed : ReceiveEnd::failed;
        out.append(block.data(), length);
    }
}

}  // namespace zk::upnp_net
