// A TCP session on its loop: how it begins, what readiness means in each stage, and its end.

#include "engine/tcp_loop_session.h"

#include <stdexcept>

#include "engine/tcp_session_machine.h"
#include "net/brellix_socket.h"

namespace zk {

void TcpLoopSession::begin() {
    guarded([&] {
        client_.fd = session_->client_fd;
        const bool proxy = is_yes(copy_->mapping.http_proxy);
        if (!proxy) {
            destination_ = working_destination(*copy_, *session_);
            if (destination_.ip.empty()) return end(true);  // smart routing, nowhere to go
        }
        // Unless this end is a TLS server, the client socket is used plain and setup goes on at
        // once; otherwise the session enters the client handshake stage.
        if (role_ != SslRole::server) {
            client_stream_ = std::make_unique<PlainLoopStream>(client_.fd);
            return client_ready();
        }
        start_handshake(Stage::handshaking_client, client_stream_);
    });
}

void TcpLoopSession::on_ready(bool client, std::uint32_t events) {
    guarded([&] {
        if (ended_) return;  // events taken in the pass that ended it
        switch (stage_) {
            case Stage::handshaking_client: return handshake_step();
            case Stage::handshaking_destination:
                // Waits on the client here only detect that it has gone, so any client event ends
                // the session.
                if (client) return end(true);  // the client left (or the teardown ended it)
                return handshake_step();
            case Stage::connecting:
                if (client) return end(true);  // the client left (or the teardown ended it)
                return connected(events);
            case Stage::resolving:
            case Stage::looking_up: return end(true);  // only the client is watched: it left
            case Stage::reading_request: return read_request();
            case Stage::sending_head:
                // Gone bits in the head stage go to head_side_gone with the side they came on,
                // rather than to advance_head.
                if (events & kGone) return head_side_gone(client);
                return advance_head();
            case Stage::relaying: return relay(client, events);
            case Stage::delivering_last: return deliver_last();
        }
    });
}

void TcpLoopSession::client_ready() {
    // A proxy takes its destination from the client's request, so it reads that first instead of
    // connecting; begin left destination_ unset for it.
    if (is_yes(copy_->mapping.http_proxy)) return begin_proxy();
    connect();
}

void TcpLoopSession::set_interest(TcpSide& side, std::uint32_t events) {
    // Asking again for the same events on a watched socket returns at once, sparing a call to the
    // loop.
    if (side.watched && side.interest == events) return;
    if (!side.watched) {
        if (loop_.watch(side.fd, events, side) != 0) {
            // Thrown so that no stage goes on with a socket whose events would never arrive;
            // interest stays as it was.
            throw std::runtime_error("the event loop cannot watch its socket");
        }
        side.watched = true;
    } else {
        loop_.change(side.fd, events, side);
    }
    side.interest = events;
}

void TcpLoopSession::unwatch(TcpSide& side) {
    if (!side.watched) return;
    loop_.unwatch(side.fd);
    side.watched = false;
}

void TcpLoopSession::drop_destination_socket() {
    unwatch(destination_side_);
    // Until the record has it, the socket being connected is this session's to close.
    if (destination_side_.fd > 0 && destination_side_.fd != session_->destination_fd) {
        brellix_socket_close(destination_side_.fd);
    }
    destination_side_.fd = 0;
}

void TcpLoopSession::end(bool release) {
    // end can be reached again from later events or the teardown; only the first call acts.
    if (ended_) return;
    ended_ = true;
    // Each timer is cancelled and zeroed so no callback fires into an ended session.
    for (EventLoop::TimerId* timer : {&stall_timer_, &setup_timer_, &handshake_timer_}) {
        if (*timer != 0) loop_.cancel_timer(*timer);
        *timer = 0;
    }
    unwatch(client_);
    for (const auto* stream : {&destination_stream_, &client_stream_}) {
        // The TLS close is sent before any socket is closed, so a TLS peer can tell the end of the
        // stream from a cut.
        if (*stream) (*stream)->close_notify();
    }
    // Dropped before the record's sockets are closed, since the connecting socket may not be in
    // the record yet.
    drop_destination_socket();
    SessionInfo::close_taken(session_->destination_socket, session_->destination_fd);
    SessionInfo::close_taken(session_->client_socket, session_->client_fd);
    up_flow_.reset();
    down_flow_.reset();
    let_go(release);
}

void TcpSide::on_ready(std::uint32_t events) {
    // Each side forwards its events with whether it is the client, so one session handler serves
    // both sockets.
    session_.on_ready(client_, events);
}

bool start_loop_session(EventLoop& loop, EngineState& state,
                        const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session) {
    // For example, with kLoopImbalance at 4, a loop holding 10 sessions hands the client to a loop
    // holding 6 or fewer, when one exists.
    EventLoop* const lighter = state.loops.lighter_than(loop, kLoopImbalance);
    // A refusal by the other loop is passed up as false, and the session does not start here
    // instead.
    if (lighter != nullptr)
        return LoopSession::start_on<TcpLoopSession>(*lighter, state, copy, session);
    // Staying on the accepting loop always reports success.
    LoopSession::start_here<TcpLoopSession>(loop, state, copy, session);
    return true;
}

}  // namespace zk
