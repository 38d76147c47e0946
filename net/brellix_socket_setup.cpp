// Creation, set-up and waiting of the brellix_socket_ family.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "net/brellix_socket.h"
#include "net/socket_address.h"

namespace zk {
namespace {

int create(int& sock, int type) {
    // Cleared first, so every failure leaves the caller's field at 0, the engine's "no socket".
    sock = 0;
    // A failed socket() gives -1, which socket_keep_off_zero passes through unchanged; a socket
    // that landed on descriptor 0 comes back under a number above 0.
    const int fd = socket_keep_off_zero(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (fd < 0) return kSocketError;
    sock = fd;
    return kSocketDone;
}

// Closes a socket whose set-up failed, keeping the errno that says why.
int abandon(int& sock) {
    // close() may overwrite errno, and the caller must still learn why the set-up failed.
    const int error = errno;
    ::close(sock);
    sock = 0;
    errno = error;
    return kSocketError;
}

// Binds a new socket of `type` to 0.0.0.0:port; the socket is closed again on failure.
int bind_any(int& sock, int type, int port, bool reuse_address) {
    sockaddr_in address{};
    // Checked before any socket exists, so a port that make_socket_address rejects leaves nothing
    // to close.
    if (!make_socket_address("0.0.0.0", port, address)) {
        sock = 0;
        return kSocketError;
    }
    if (create(sock, type) != kSocketDone) return kSocketError;
    const int one = 1;
    // SO_REUSEADDR must be in force before bind() to count; only the TCP listener asks for it.
    if ((reuse_address && ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
        ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return abandon(sock);
    }
    return kSocketDone;
}

// poll() takes milliseconds: round up so a short wait never becomes no wait.
int poll_timeout_ms(std::int64_t timeout_us) {
    // A negative time-out becomes poll's -1, which waits without limit.
    if (timeout_us < 0) return -1;
    // Rounds up, e.g. 1500 us gives 1 + 1 = 2 ms and 1 us gives 1 ms; only 0 us gives 0 ms, which
    // does not wait.
    const std::int64_t ms = timeout_us / 1000 + (timeout_us % 1000 != 0 ? 1 : 0);
    // Very long waits are clamped to the largest int poll() accepts.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int brellix_socket_tcp_create(int& sock) {
    return create(sock, SOCK_STREAM);
}

int brellix_socket_udp_create(int& sock) {
    return create(sock, SOCK_DGRAM);
}

int brellix_socket_close(int sock) {
    // 0 is the engine's "no socket" and is never closed.
    if (sock <= 0) {
        errno = EBADF;
        return kSocketError;
    }
    // Not retried on EINTR: Linux releases the descriptor even then.
    return ::close(sock) == 0 || errno == EINTR ? kSocketDone : kSocketError;
}

int brellix_socket_udp_bind(int& sock, int port) {
    return bind_any(sock, SOCK_DGRAM, port, false);
}

int brellix_socket_tcp_listen(int& sock, int port, int backlog) {
    if (bind_any(sock, SOCK_STREAM, port, true) != kSocketDone) return kSocketError;
    // A failed listen() closes the bound socket and leaves sock at 0.
    if (::listen(sock, backlog) != 0) return abandon(sock);
    return kSocketDone;
}

int brellix_socket_set_block(int sock, int block) {
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0) return kSocketError;
    const int wanted = block != 0 ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    // The second fcntl() runs only when the mode actually changes.
    if (wanted != flags && ::fcntl(sock, F_SETFL, wanted) != 0) return kSocketError;
    return kSocketDone;
}

int brellix_socket_connect(int sock, const char* address, int port) {
    sockaddr_in peer{};
    // A bad address or port fails here, and connect() is never called.
    if (!make_socket_address(address, port, peer)) return kSocketError;
    int result;
    do {
        result = ::connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? kSocketDone : kSocketError;
}

int brellix_socket_wait(int sock, int for_read, std::int64_t timeout_us) {
    // Only POLLIN or POLLOUT is asked for; poll() still sets POLLERR and POLLHUP, so those count
    // as ready.
    pollfd entry{sock, static_cast<short>(for_read != 0 ? POLLIN : POLLOUT), 0};
    const int timeout_ms = poll_timeout_ms(timeout_us);
    int ready;
    do {
        ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return kSocketError;
    if (ready == 0) return kSocketTimeout;
    // POLLNVAL means sock is not an open descriptor, which poll() reports as ready rather than as
    // a failure.
    if ((entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return kSocketError;
    }
    return kSocketDone;
}

int socket_keep_off_zero(int fd) {
    if (fd != 0) return fd;
    // Gives the lowest free descriptor of 1 or more, close-on-exec, or -1.
    const int moved = ::fcntl(0, F_DUPFD_CLOEXEC, 1);
    // Saved so that the open(), dup2() and close() below cannot hide why the move failed.
    const int error = errno;
    // dup2 onto 0 drops the socket's old number and parks /dev/null there for good.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Descriptor 0 is still taken here, so a successful open() returns a number above 0.
    if (null_fd > 0) {
        ::dup2(null_fd, 0);
        ::close(null_fd);
    } else {
        ::close(0);
    }
    errno = error;
    // On failure this is -1 and descriptor 0 has been released all the same.
    return moved;
}

AcceptFailure accept_failure(int error) {
    switch (error) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return AcceptFailure::nothing_pending;
        // ENOBUFS and ENOMEM fall into the same group as running out of descriptors, so the
        // listener waits a little before going on.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return AcceptFailure::out_of_descriptors;
        // Interrupts and errors about one pending connection or the network at the moment.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ETIMEDOUT: return AcceptFailure::transient;
        // Any other error, such as EBADF or EINVAL, ends the listener.
        default: return AcceptFailure::broken;
    }
}

}  // namespace zk
