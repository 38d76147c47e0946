/*
 * Converts between dotted IPv4 text with a host-order port and sockaddr_in, and names the peer of
 * a connected socket.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

namespace zk {

bool make_socket_address(const char* address, int port, sockaddr_in& out) {
    // Zeroed first, so a refused address leaves nothing half filled in `out`.
    out = sockaddr_in{};
    if (address == nullptr || address[0] == '\0' || port < 0 || port > 65535 ||
        ::inet_aton(address, &out.sin_addr) == 0) {
        errno = EINVAL;
        return false;
    }
    out.sin_family = AF_INET;
    // htons stores the port in network byte order: port 8080 becomes the bytes 0x1F then 0x90.
    out.sin_port = htons(static_cast<in_port_t>(port));
    return true;
}

void read_socket_address(const sockaddr_in& address, std::string& dotted, int& port) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    dotted = text;
    port = ntohs(address.sin_port);
}

std::string peer_address(int fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return "an unknown address";
    std::string address;
    int port = 0;
    read_socket_address(peer, address, port);
    return address + ":" + std::to_string(port);
}

}  // namespace zk
