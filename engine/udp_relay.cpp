// The UDP relay: one session per (sender address, sender port), each with its own socket
// connected to the destination. Replies go back to the client from the listening socket, so the
// client hears them from the port it sent to.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <unordered_map>

#include "engine/datagram_batch.h"
#include "engine/engine_state.h"
#include "engine/listener_common.h"
#include "engine/routing.h"
#include "engine/udp_loop_session.h"
#include "net/brellix_socket.h"
#include "net/event_log.h"
#include "net/socket_address.h"

namespace zk {
namespace {

std::uint64_t client_key(const sockaddr_in& sender) {
    return (std::uint64_t{sender.sin_addr.s_addr} << 16) | sender.sin_port;
}

std::shared_ptr<SessionInfo> new_client(const std::shared_ptr<EngineState>& state,
                                        const std::shared_ptr<ListenerCopy>& copy,
                                        const sockaddr_in& sender, const char* data,
                                        std::size_t n) {
    std::string address;
    int port = 0;
    read_socket_address(sender, address, port);
    if (!admit_client(*state, *copy, address, port, 0)) return nullptr;
    auto session = std::make_shared<SessionInfo>();
    session->client_address = address;
    session->client_port = port;
    choose_session_destination(*copy, *session);
    if (!smart_route_on(copy->mapping)) {
        session->d_ip = copy->current_destination_ip();
        session->d_port = copy->mapping.destination_port.str();
    }
    int sock = 0;
    if (session->d_ip.empty() || brellix_socket_udp_create(sock) != kSocketDone) return nullptr;
    session->destination_fd = sock;  // closed with the record from here on
    if (brellix_socket_connect(sock, session->d_ip.c_str(), text_to_int(session->d_port)) != 0) {
        return nullptr;
    }
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    brellix_socket_set_block(sock, 0);
    if (brellix_socket_udp_send_all(sock, data, n, nullptr, state->timings.write_wait_us,
                                    session->d_ip.c_str(), text_to_int(session->d_port)) != 0) {
        return nullptr;
    }
    session->destination_socket = sock;
    session->add_outgoing(n);
    start_session(*copy, session, [&] { return start_udp_loop_session(*state, copy, session); });
    return session;
}

// The listener's clients by sender address and port. An ended session is never found again and
// is forgotten (which closes its socket) at the next forget_ended(), within a second.
class UdpClients {
public:
    SessionInfo* find(std::uint64_t key) const {
        const auto it = sessions_.find(key);
        return it != sessions_.end() && it->second->on_loop.load() > 0 ? it->second.get() : nullptr;
    }
    void add(std::uint64_t key, std::shared_ptr<SessionInfo> session) {
        sessions_[key] = std::move(session);
    }
    void forget_ended() {
        std::erase_if(sessions_, [](const auto& entry) { return entry.second->ended(); });
    }

private:
    std::unordered_map<std::uint64_t, std::shared_ptr<SessionInfo>> sessions_;
};

// Relays one batch. A new client's first datagram opens its session; the datagrams of known
// clients go out per session, in their order, in one call each.
void relay_batch(const std::shared_ptr<EngineState>& state,
                 const std::shared_ptr<ListenerCopy>& copy, const DatagramBatch& batch,
                 unsigned count, UdpClients& clients) {
    SessionInfo* owner[DatagramBatch::kCapacity] = {};
    for (unsigned i = 0; i < count; ++i) {
        if (batch.size(i) == 0) continue;  // an empty datagram is never forwarded
        const std::uint64_t key = client_key(batch.sender(i));
        owner[i] = clients.find(key);
        if (owner[i] != nullptr) continue;
        try {
            if (auto s = new_client(state, copy, batch.sender(i), batch.data(i), batch.size(i))) {
                clients.add(key, std::move(s));
            }
        } catch (const std::exception& e) {
            // No memory for the session: its datagram is dropped like any that fails.
            log_event("port mapping[%s] dropped a datagram: %s.\n", copy->run->name.c_str(),
                      e.what());
        }
    }
    DatagramRun run;  // on each session's connected socket
    for (unsigned i = 0; i < count; ++i) {
        SessionInfo* s = owner[i];
        if (s == nullptr) continue;
        for (unsigned j = i; j < count; ++j) {
            if (owner[j] != s) continue;
            owner[j] = nullptr;
            run.add(batch.data(j), batch.size(j));
        }
        // A known client's datagram that cannot be forwarded is dropped: never a second session.
        s->mark_active();
        s->add_outgoing(run.bytes());
        run.send(s->destination_fd, state->timings.write_wait_us);
    }
}

// At a stop: no reply can reach a client once the listening socket is shut, so the sessions end
// now, and the port is free as soon as their threads have let go of its descriptor.
void release_listen_port(ListenerCopy& copy, std::chrono::milliseconds limit) {
    copy.ending = true;
    copy.shut_listener();
    if (end_sessions(copy, limit)) copy.close_listener();
}

}  // namespace

void udp_listener_run(const std::shared_ptr<EngineState>& state,
                      const std::shared_ptr<ListenerCopy>& copy) {
    // Session threads send replies on the listening socket: it stays open while they run.
    const int listen_sock = copy->listen_socket.load();
    DatagramBatch batch;
    UdpClients clients;
    auto forget_at = std::chrono::steady_clock::now();
    // Checked on every pass, so a mapping under steady traffic still stops.
    while (!state->stop_requested(copy->run->name)) {
        const int count = batch.receive(listen_sock);
        if (count > 0) relay_batch(state, copy, batch, static_cast<unsigned>(count), clients);
        // Ended sessions hold their sockets until forgotten, under steady traffic too.
        if (const auto now = std::chrono::steady_clock::now(); now >= forget_at) {
            clients.forget_ended();
            forget_at = now + std::chrono::seconds(1);
        }
        report_session_count(*state, *copy);
        if (count == static_cast<int>(DatagramBatch::kCapacity)) continue;  // more may wait
        // A batch that was not full has most likely emptied the socket; a failed receive waits
        // too, so one that keeps failing cannot spin.
        wait_for_work(*copy, listen_sock, state->timings.idle_step);
    }
    release_listen_port(*copy, std::chrono::seconds(2));
}

}  // namespace zk
