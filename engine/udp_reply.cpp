#include "engine/udp_reply.h"

#include "net/brellix_socket.h"
#include "net/socket_address.h"

namespace zk {

bool pass_reply(const ListenerCopy& copy, SessionInfo& s, const sockaddr_in& client,
                const char* data, std::size_t n) {
    s.mark_active();
    s.add_incoming(n);
    // The listener's descriptor stays open while a session can use it; 0 once it is shut down.
    const int listen_sock = copy.listen_socket.load();
    std::size_t length = n;
    if (listen_sock == 0 ||
        brellix_socket_udp_send_to(listen_sock, data, length, 0, client) == kSocketError) {
        return false;
    }
    return true;
}

sockaddr_in client_socket_address(const SessionInfo& s) {
    sockaddr_in client{};
    make_socket_address(s.client_address.c_str(), s.client_port, client);
    return client;
}

}  // namespace zk
