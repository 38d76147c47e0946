/*
 * Opens and connects a destination TCP socket without blocking: new_destination_socket makes it,
 * begin_connect starts the connect, and once the loop sees it writable connect_succeeded reads the
 * outcome from SO_ERROR.
 */
#include "engine/destination_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/descriptor_shortage.h"
#include "net/brellix_socket.h"
#include "net/socket_address.h"

namespace zk {
int new_destination_socket() {
    const int created = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (created < 0) {
        // Records EMFILE or ENFILE for the rate-limited log; every failure returns 0, which
        // callers take as no socket.
        note_descriptor_shortage(errno);
        return 0;
    }
    const int sock = socket_keep_off_zero(created);
    if (sock <= 0) return 0;
    const int on = 1;  // the relay's writes carry the client's, unmerged
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return sock;
}

ConnectStart begin_connect(int sock, const std::string& ip, int port) {
    sockaddr_in address{};
    if (!make_socket_address(ip.c_str(), port, address)) return ConnectStart::failed;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return ConnectStart::connected;
    }
    // EINTR counts as in progress: the connect carries on in the kernel and its outcome comes
    // through writability.
    return errno == EINPROGRESS || errno == EINTR ? ConnectStart::in_progress
                                                  : ConnectStart::failed;
}

bool connect_succeeded(int sock) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace zk
