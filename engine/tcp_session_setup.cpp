// A TCP session reaching its destination: the TLS handshake with the client at the server end
// of a tunnel, the connect, the destination resolved again off the loop after a first failure,
// and the TLS handshake with the destination at the client end.

#include "core/host_name.h"
#include "engine/destination_connect.h"
#include "engine/tcp_session_machine.h"
#include "net/brellix_socket.h"
#include "net/event_log.h"
#include "net/host_lookup.h"
#include "net/socket_address.h"

namespace zk {

TcpSide& TcpLoopSession::handshake_side() {
    return stage_ == Stage::handshaking_client ? client_ : destination_side_;
}

std::string TcpLoopSession::handshake_peer() const {
    if (stage_ == Stage::handshaking_destination) return peer_address(destination_side_.fd);
    return session_->client_address + ":" + std::to_string(session_->client_port);
}

void TcpLoopSession::start_handshake(Stage stage, std::unique_ptr<LoopStream>& stream) {
    stage_ = stage;
    auto tls = copy_->ssl_context ? TlsLoopStream::create(*copy_->ssl_context, handshake_side().fd)
                                  : nullptr;
    if (!tls) return end(true);
    handshaking_ = tls.get();
    stream = std::move(tls);
    if (state_.timings.handshake_wait_us >= 0) {
        const auto limit = std::chrono::microseconds(state_.timings.handshake_wait_us);
        handshake_timer_ = loop_.add_timer(EventLoop::Clock::now() + limit, [this] {
            handshake_timer_ = 0;
            guarded([&] {
                if (handshaking_ != nullptr) end(true);
            });
        });
    }
    handshake_step();
}

void TcpLoopSession::handshake_step() {
    const IoStep step = handshaking_->handshake();
    if (step == IoStep::closed) {
        if (!handshaking_->refusal().empty()) {
            log_ssl_refusal(*copy_, handshake_peer(), handshaking_->refusal());
        }
        return end(true);
    }
    if (step != IoStep::done) {
        return set_interest(handshake_side(), step == IoStep::want_read ? kIn : kOut);
    }
    handshaking_ = nullptr;
    if (handshake_timer_ != 0) loop_.cancel_timer(handshake_timer_);
    handshake_timer_ = 0;
    if (stage_ == Stage::handshaking_client) return client_ready();
    destination_ready();
}

void TcpLoopSession::connect() {
    stage_ = Stage::connecting;
    set_interest(client_, EPOLLRDHUP);  // a client that leaves ends the connect
    const int sock = new_destination_socket();
    destination_side_.fd = sock;
    const ConnectStart start =
        sock == 0 ? ConnectStart::failed
                  : begin_connect(sock, destination_.ip, text_to_int(destination_.port));
    if (start == ConnectStart::connected) return on_connected();
    if (start == ConnectStart::failed) return connect_failed();
    set_interest(destination_side_, EPOLLOUT);
}

void TcpLoopSession::connected(std::uint32_t events) {
    if ((events & (EPOLLOUT | kGone)) == 0) return;
    // A connect that failed says so with an error; writable without one, it is through.
    if ((events & kGone) == 0 || connect_succeeded(destination_side_.fd)) {
        return on_connected();
    }
    connect_failed();
}

void TcpLoopSession::connect_failed() {
    drop_destination_socket();
    if (++attempts_ >= 2) return end(true);
    if (!names_a_host(copy_->destination_host, LetterAt::anywhere)) return connect();
    stage_ = Stage::resolving;
    run_off_loop([resolver = state_.resolver, host = copy_->destination_host] {
        std::string address;
        const bool found = resolver(host.c_str(), address) == kSocketDone;
        return std::pair{found, address};
    });
}

void TcpLoopSession::resolved(bool found, const std::string& address) {
    guarded([&] {
        if (ended_) return;
        if (!found) {
            if (stage_ == Stage::resolving) {
                log_event("translate computer name or website address to ip address error!");
            }
            return end(true);
        }
        // The copy's destination changes only when it is the one looked up again.
        if (stage_ == Stage::resolving) copy_->replace_destination_ip(address);
        destination_.ip = address;
        connect();
    });
}

void TcpLoopSession::on_connected() {
    const int sock = destination_side_.fd;
    session_->destination_fd = sock;
    session_->destination_socket = sock;
    if (role_ != SslRole::client) {
        destination_stream_ = std::make_unique<PlainLoopStream>(sock);
        return destination_ready();
    }
    set_interest(client_, EPOLLRDHUP);  // a client that leaves ends the handshake
    start_handshake(Stage::handshaking_destination, destination_stream_);
}

void TcpLoopSession::destination_ready() {
    if (!head_) return start_relaying();
    stage_ = Stage::sending_head;
    note_setup_progress();
    advance_head();
}

}  // namespace zk
