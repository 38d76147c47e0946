#include "engine/udp_reply.h"

#include "net/brellix_socket.h"
#include "net/socket_address.h"

namespace zk {

bool pass_reply(const ListenerCopy& copy, SessionInfo& s, const sockaddr_in& client,
                const std::string& from, const char* data, std::size_t n, std::int64_t wait_us) {
    s.mark_active();
    s.add_incoming(n);
    // The listener's descriptor stays open while a session can use it; 0 once it is shut down.
    const int listen_sock = copy.listen_socket.load();
    std::size_t length = n;
    if (listen_sock == 0 ||
        brellix_socket_udp_send_to(listen_sock, data, length, wait_us, client) == kSocketError) {
        return false;
    }
    if (copy.mapping.enable_log != "0") {
        write_dump_block(copy.run->log_stream.get(), from, s.client_address, data, n);
    }
    return true;
}

sockaddr_in client_socket_address(const SessionInfo& s) {
    sockaddr_in client{};
    make_socket_address(s.client_address.c_str(), s.client_port, client);
    return client;
}

}  // namespace zk
