// A TCP session as a state machine on one loop: the TLS handshake with the client (server end of
// a tunnel), connecting (watching the client for a hang up meanwhile), resolving the destination
// again off the loop when the first connect fails, the TLS handshake with the destination
// (client end), the HTTP proxy's head, relaying, and delivering what a side that hung up had sent
// before it. It reacts to readiness, hang-ups (the teardown's shutdown among them), the write
// wait and the handshake limit; an idle session has no timer and costs no wake-up.

#include "engine/tcp_loop_session.h"

#include <sys/epoll.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/host_name.h"
#include "engine/destination_connect.h"
#include "engine/loop_session.h"
#include "engine/loop_stream.h"
#include "engine/proxy_head.h"
#include "engine/relay_flow.h"
#include "engine/routing.h"
#include "engine/ssl_context.h"
#include "engine/stream_flow.h"
#include "net/brellix_socket.h"
#include "net/event_log.h"
#include "net/host_lookup.h"
#include "net/socket_address.h"

namespace zk {
namespace {

constexpr std::uint32_t kGone = EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;

class TcpLoopSession;

// One of the session's two sockets as the loop sees it.
class Side final : public LoopWatcher {
public:
    Side(TcpLoopSession& session, bool client) : session_(session), client_(client) {}
    void on_ready(std::uint32_t events) override;

    int fd = 0;
    std::uint32_t interest = 0;
    bool watched = false;

private:
    TcpLoopSession& session_;
    const bool client_;
};

class TcpLoopSession final : public LoopSession {
public:
    TcpLoopSession(EventLoop& loop, EngineState& state, std::shared_ptr<ListenerCopy> copy,
                   std::shared_ptr<SessionInfo> session)
        : LoopSession(loop, state, std::move(copy), std::move(session)) {
        SessionInfo& s = *session_;
        up_ = {s.client_fd, 0, [&s](std::size_t n) { s.add_outgoing(n); }};
        down_ = {0, s.client_fd, [&s](std::size_t n) { s.add_incoming(n); }};
        if (!dumping()) return;
        up_.dump = [this](const char* data, std::size_t n) {
            if (!dump(session_->client_address, destination_.ip, data, n)) pause_reading();
        };
        down_.dump = [this](const char* data, std::size_t n) {
            if (!dump(destination_.ip, session_->client_address, data, n)) pause_reading();
        };
    }

    // The loop is ending under a live session: it ends as the teardown would end it.
    ~TcpLoopSession() override { end(false); }

    void begin() {
        guarded([&] {
            client_.fd = session_->client_fd;
            const bool proxy = is_yes(copy_->mapping.http_proxy);
            if (!proxy) {
                destination_ = working_destination(*copy_, *session_);
                if (destination_.ip.empty()) return end(true);  // smart routing, nowhere to go
            }
            if (role_ != SslRole::server) {
                client_stream_ = std::make_unique<PlainLoopStream>(client_.fd);
                return client_ready();
            }
            start_handshake(Stage::handshaking_client, client_stream_);
        });
    }

    void on_ready(bool client, std::uint32_t events) {
        guarded([&] {
            if (ended_) return;  // events taken in the pass that ended it
            switch (stage_) {
                case Stage::handshaking_client: return handshake_step();
                case Stage::handshaking_destination:
                    if (client) return end(true);  // the client left (or the teardown ended it)
                    return handshake_step();
                case Stage::connecting:
                    if (client) return end(true);  // the client left (or the teardown ended it)
                    return connected(events);
                case Stage::resolving:
                case Stage::looking_up: return end(true);  // only the client is watched: it left
                case Stage::reading_request: return read_request();
                case Stage::sending_head:
                    if (events & kGone) return head_side_gone(client);
                    return advance_head();
                case Stage::relaying: return relay(client, events);
                case Stage::delivering_last: return deliver_last();
            }
        });
    }

private:
    enum class Stage {
        handshaking_client,  // server end of a tunnel: TLS with the client, before anything
        reading_request,     // HTTP proxy: its request line
        looking_up,          // HTTP proxy: the host it names
        connecting,
        resolving,                // the destination as entered, after a failed connect
        handshaking_destination,  // client end of a tunnel: TLS with the connected destination
        sending_head,             // HTTP proxy: the rest of the head, or the tunnel reply
        relaying,
        delivering_last,
    };

    void client_ready() {
        if (is_yes(copy_->mapping.http_proxy)) return begin_proxy();
        connect();
    }

    // The side whose TLS handshake runs: the client's at the server end of a tunnel, the
    // destination's at its client end.
    Side& handshake_side() {
        return stage_ == Stage::handshaking_client ? client_ : destination_side_;
    }

    // Who a certificate refusal names.
    std::string handshake_peer() const {
        if (stage_ == Stage::handshaking_destination) return peer_address(destination_side_.fd);
        return session_->client_address + ":" + std::to_string(session_->client_port);
    }

    // TLS over the socket of the `stage`'s side: `stream` becomes that side's stream, and the
    // handshake runs until it completes, fails, or the handshake limit passes. A peer refused
    // for its certificate gets one line.
    void start_handshake(Stage stage, std::unique_ptr<LoopStream>& stream) {
        stage_ = stage;
        auto tls = copy_->ssl_context
                       ? TlsLoopStream::create(*copy_->ssl_context, handshake_side().fd)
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

    void handshake_step() {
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

    // An HTTP proxy connects once: to the system's upstream proxy, whose setting chains every
    // request on unread, or to the host the request names.
    void begin_proxy() {
        attempts_ = 1;
        if (copy_->upstream_proxy_enabled && state_.use_system_proxy.load()) {
            destination_.ip = copy_->upstream_proxy_host;
            destination_.port = copy_->upstream_proxy_port;
            return connect();
        }
        head_.emplace(*client_stream_);
        stage_ = Stage::reading_request;
        read_request();
    }

    void read_request() {
        const ProxyHead::Need need = head_->read_request();
        if (head_->progressed() || setup_timer_ == 0) note_setup_progress();
        if (need == ProxyHead::Need::failed) return end(true);
        if (need == ProxyHead::Need::client_bytes) return set_interest(client_, kIn);
        look_up();
    }

    // A requested host is a name when it ends in a letter; it is looked up off the loop.
    void look_up() {
        const ProxyRequest& request = head_->request();
        destination_.port = std::to_string(request.port);
        if (!names_a_host(request.host, LetterAt::last)) {
            destination_.ip = request.host;
            return connect();
        }
        stage_ = Stage::looking_up;
        set_interest(client_, EPOLLRDHUP);
        run_off_loop([resolver = state_.resolver, host = request.host] {
            return std::pair{true, address_or_text(resolver, host, LetterAt::last)};
        });
    }

    void advance_head() {
        const ProxyHead::Need need = head_->advance(*destination_stream_);
        if (head_->progressed()) note_setup_progress();
        switch (need) {
            case ProxyHead::Need::failed: return end(true);
            case ProxyHead::Need::nothing: head_.reset(); return start_relaying();
            case ProxyHead::Need::client_bytes: return wait_during_head(kIn, 0);
            case ProxyHead::Need::destination_room: return wait_during_head(0, kOut);
            case ProxyHead::Need::client_room: return wait_during_head(kOut, 0);
        }
    }

    void wait_during_head(std::uint32_t client, std::uint32_t destination) {
        set_interest(client_, client);
        if (!destination_hung_up_) set_interest(destination_side_, destination);
    }

    // A client that hangs up before its head is through ends the session. A destination that
    // does is heard no more until the relays start, which then deliver what it sent.
    void head_side_gone(bool client) {
        if (client) return end(true);
        destination_hung_up_ = true;
        unwatch(destination_side_);
        advance_head();
    }

    // While a head is read or written, no progress for the write wait ends the session; the
    // connect and the look-up have limits of their own.
    void note_setup_progress() {
        setup_progress_ = EventLoop::Clock::now();
        arm_setup_timer();
    }

    void arm_setup_timer() {
        if (setup_timer_ != 0) return;
        const auto wait = std::chrono::microseconds(state_.timings.write_wait_us);
        setup_timer_ = loop_.add_timer(setup_progress_ + wait, [this, wait] {
            setup_timer_ = 0;
            guarded([&] {
                if (stage_ != Stage::reading_request && stage_ != Stage::sending_head) return;
                if (EventLoop::Clock::now() - setup_progress_ >= wait) return end(true);
                arm_setup_timer();
            });
        });
    }

    void connect() {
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

    void connected(std::uint32_t events) {
        if ((events & (EPOLLOUT | kGone)) == 0) return;
        // A connect that failed says so with an error; writable without one, it is through.
        if ((events & kGone) == 0 || connect_succeeded(destination_side_.fd)) {
            return on_connected();
        }
        connect_failed();
    }

    // The first failure tries once more, after resolving the destination as the user entered it
    // again (its address may have changed); the second ends the session.
    void connect_failed() {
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

    // Runs a look-up (`job` gives whether it found the host, and its address) in the pool; its
    // result comes back to resolved() on the loop, while the session still lives.
    template <typename Job>
    void run_off_loop(Job job) {
        auto back = back_on_loop(
            [this](bool found, const std::string& address) { resolved(found, address); });
        auto task = [back, job = std::move(job)] {
            const std::pair<bool, std::string> result = job();
            back(result.first, result.second);
        };
        if (!state_.resolver_pool.submit(std::move(task))) resolved(false, {});
    }

    void resolved(bool found, const std::string& address) {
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

    // The destination is recorded in the session from here on, so ending the session closes it.
    void on_connected() {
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

    void destination_ready() {
        if (!head_) return start_relaying();
        stage_ = Stage::sending_head;
        note_setup_progress();
        advance_head();
    }

    // Plain sockets on both sides move bytes inside the kernel; with TLS on a side they go
    // through the streams, which may already hold bytes the handshake or the head read with
    // theirs: those directions take a turn at once.
    // With the protocol-debug log on, every chunk is one dump block, and no bytes bypass it.
    void start_relaying() {
        stage_ = Stage::relaying;
        if (!role_) {
            const int sock = destination_side_.fd;
            up_.to = sock;
            down_.from = sock;
            const std::size_t chunk = dumping() ? kDumpChunkSize : kRelayCopyChunk;
            up_flow_ = std::make_unique<RelayFlow>(up_, chunk, !dumping());
            down_flow_ = std::make_unique<RelayFlow>(down_, chunk, !dumping());
            return update_interests();
        }
        const std::size_t chunk = dumping() ? kDumpChunkSize : kStreamChunk;
        up_flow_ = std::make_unique<StreamFlow>(*client_stream_, *destination_stream_, chunk, up_);
        down_flow_ =
            std::make_unique<StreamFlow>(*destination_stream_, *client_stream_, chunk, down_);
        take_turns(true, true);
    }

    void relay(bool client, std::uint32_t events) {
        // A side that hung up or failed: nothing more goes to it, but what it sent before still
        // reaches the other side.
        if (events & kGone) return start_delivering_last(client);
        const DirectionFlow::Wait up = up_flow_->waits();
        const DirectionFlow::Wait down = down_flow_->waits();
        take_turns((events & (client ? up.from : up.to)) != 0,
                   (events & (client ? down.to : down.from)) != 0);
    }

    void take_turns(bool up, bool down) {
        if (up && up_flow_->take_turn() == Turn::ended) return end(true);
        if (down && down_flow_->take_turn() == Turn::ended) return end(true);
        if (up_flow_->more_ready() || down_flow_->more_ready()) turn_again_soon();
        update_interests();
    }

    // A stream holds bytes no readiness will announce: the directions that can go on take
    // another turn once the loop has served the others.
    void turn_again_soon() {
        if (turn_posted_) return;
        turn_posted_ = true;
        back_on_loop([this] {
            turn_posted_ = false;
            guarded([&] {
                if (ended_ || stage_ != Stage::relaying) return;
                take_turns(up_flow_->more_ready(), down_flow_->more_ready());
            });
        })();
    }

    // While the dump queue is full, neither side is read; what was read still goes out.
    void update_interests() {
        const DirectionFlow::Wait up = up_flow_->waits();
        const DirectionFlow::Wait down = down_flow_->waits();
        set_interest(client_, (reading_paused_ ? 0 : up.from) | down.to);
        set_interest(destination_side_, (reading_paused_ ? 0 : down.from) | up.to);
        arm_stall_timer();
    }

    // A dump block found the queue full: no side is read until it has room again.
    void pause_reading() {
        if (reading_paused_) return;
        reading_paused_ = true;
        resume_when_dumps_have_room([this] {
            guarded([&] {
                if (ended_) return;
                reading_paused_ = false;
                if (stage_ == Stage::relaying) take_turns(true, true);
            });
        });
    }

    void start_delivering_last(bool client_gone) {
        stage_ = Stage::delivering_last;
        last_ = client_gone ? up_flow_.get() : down_flow_.get();
        last_to_ = client_gone ? &destination_side_ : &client_;
        // A hung-up socket stays ready for ever: it is read without waiting from now on.
        unwatch(client_gone ? client_ : destination_side_);
        deliver_last();
    }

    // What the side that hung up still holds goes to the other one until it reports its end.
    void deliver_last() {
        if (last_->pending()) {
            const Turn turn = last_->take_turn();
            if (turn == Turn::ended) return end(true);
            if (last_->pending()) return wait_for_room();
        }
        for (;;) {
            const Turn turn = last_->take_turn();
            if (turn == Turn::ended || turn == Turn::empty) return end(true);
            if (turn == Turn::wants_write) return wait_for_room();
        }
    }

    void wait_for_room() {
        set_interest(*last_to_, last_->waits().to);
        arm_stall_timer();
    }

    // One timer while any bytes wait for room; when it fires and the bytes moved meanwhile, it
    // is set again from the last progress.
    void arm_stall_timer() {
        if (stall_timer_ != 0) return;
        auto since = DirectionFlow::Clock::time_point::max();
        for (const DirectionFlow* flow : timed_flows()) {
            if (flow->pending()) since = std::min(since, flow->last_progress());
        }
        if (since == DirectionFlow::Clock::time_point::max()) return;
        const auto wait = std::chrono::microseconds(state_.timings.write_wait_us);
        stall_timer_ = loop_.add_timer(since + wait, [this] {
            stall_timer_ = 0;
            guarded([&] {
                for (const DirectionFlow* flow : timed_flows()) {
                    if (flow->stalled(state_.timings.write_wait_us)) return end(true);
                }
                arm_stall_timer();
            });
        });
    }

    // The directions whose writes the stall rule watches: both while relaying; once a side hung
    // up, only the one still delivering what it sent.
    std::vector<const DirectionFlow*> timed_flows() const {
        if (stage_ == Stage::delivering_last) return {last_};
        return {up_flow_.get(), down_flow_.get()};
    }

    void set_interest(Side& side, std::uint32_t events) {
        if (side.watched && side.interest == events) return;
        if (!side.watched) {
            if (loop_.watch(side.fd, events, side) != 0) {
                throw std::runtime_error("the event loop cannot watch its socket");
            }
            side.watched = true;
        } else {
            loop_.change(side.fd, events, side);
        }
        side.interest = events;
    }

    void unwatch(Side& side) {
        if (!side.watched) return;
        loop_.unwatch(side.fd);
        side.watched = false;
    }

    void drop_destination_socket() {
        unwatch(destination_side_);
        // Until the record has it, the socket being connected is this session's to close.
        if (destination_side_.fd > 0 && destination_side_.fd != session_->destination_fd) {
            brellix_socket_close(destination_side_.fd);
        }
        destination_side_.fd = 0;
    }

    // Both sockets closed, after a TLS peer heard that the stream ends on purpose, and the pipes
    // back to the pool.
    void end(bool release) override {
        if (ended_) return;
        ended_ = true;
        for (EventLoop::TimerId* timer : {&stall_timer_, &setup_timer_, &handshake_timer_}) {
            if (*timer != 0) loop_.cancel_timer(*timer);
            *timer = 0;
        }
        unwatch(client_);
        for (const auto* stream : {&destination_stream_, &client_stream_}) {
            if (*stream) (*stream)->close_notify();
        }
        drop_destination_socket();
        SessionInfo::close_taken(session_->destination_socket, session_->destination_fd);
        SessionInfo::close_taken(session_->client_socket, session_->client_fd);
        up_flow_.reset();
        down_flow_.reset();
        let_go(release);
    }

    const std::optional<SslRole> role_ = ssl_role(copy_->mapping);
    WorkingDestination destination_;  // as chosen, then as looked up

    Stage stage_ = Stage::connecting;
    int attempts_ = 0;
    bool ended_ = false;
    Side client_{*this, true};
    Side destination_side_{*this, false};
    std::unique_ptr<LoopStream> client_stream_;
    std::unique_ptr<LoopStream> destination_stream_;
    TlsLoopStream* handshaking_ = nullptr;  // the stream whose handshake runs
    EventLoop::TimerId handshake_timer_ = 0;
    PlainFlow up_;
    PlainFlow down_;
    std::unique_ptr<DirectionFlow> up_flow_;
    std::unique_ptr<DirectionFlow> down_flow_;
    bool turn_posted_ = false;
    bool reading_paused_ = false;    // until the dump queue has room again
    DirectionFlow* last_ = nullptr;  // delivering_last: the direction whose source hung up
    Side* last_to_ = nullptr;        // and where its bytes go
    EventLoop::TimerId stall_timer_ = 0;
    std::optional<ProxyHead> head_;     // HTTP proxy, until its head is through
    bool destination_hung_up_ = false;  // while the head was still on its way
    EventLoop::Clock::time_point setup_progress_;
    EventLoop::TimerId setup_timer_ = 0;
};

void Side::on_ready(std::uint32_t events) {
    session_.on_ready(client_, events);
}

}  // namespace

void start_loop_session(EventLoop& loop, EngineState& state,
                        const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session) {
    LoopSession::start_here<TcpLoopSession>(loop, state, copy, session);
}

}  // namespace zk
