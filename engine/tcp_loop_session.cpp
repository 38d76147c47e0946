// A plain TCP session as a state machine on one loop: connecting (watching the client for a hang
// up meanwhile), resolving the destination again off the loop when the first connect fails,
// relaying, and delivering what a side that hung up had sent before it. It reacts to exactly
// what a session thread reacts to: readiness, hang-ups (the teardown's shutdown among them) and
// the write wait; an idle session has no timer and costs no wake-up.

#include "engine/tcp_loop_session.h"

#include <sys/epoll.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/host_name.h"
#include "engine/destination_connect.h"
#include "engine/loop_session.h"
#include "engine/proxy_head.h"
#include "engine/relay_flow.h"
#include "engine/routing.h"
#include "engine/ssl_context.h"
#include "net/brellix_socket.h"
#include "net/event_log.h"
#include "net/host_lookup.h"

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
        : LoopSession(loop, state, std::move(copy), std::move(session)),
          alive_(std::make_shared<char>()) {
        SessionInfo& s = *session_;
        up_ = {s.client_fd, 0, [&s](std::size_t n) { s.add_outgoing(n); }};
        down_ = {0, s.client_fd, [&s](std::size_t n) { s.add_incoming(n); }};
    }

    // The loop is ending under a live session: it ends as the teardown would end it.
    ~TcpLoopSession() override { end(false); }

    void begin() {
        guarded([&] {
            client_.fd = session_->client_fd;
            if (is_yes(copy_->mapping.http_proxy)) return begin_proxy();
            destination_ = working_destination(*copy_, *session_);
            if (destination_.ip.empty()) return end(true);  // smart routing with nowhere to go
            connect();
        });
    }

    void on_ready(bool client, std::uint32_t events) {
        guarded([&] {
            if (ended_) return;  // events taken in the pass that ended it
            switch (stage_) {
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
        reading_request,  // HTTP proxy: its request line
        looking_up,       // HTTP proxy: the host it names
        connecting,
        resolving,     // the destination as entered, after a failed connect
        sending_head,  // HTTP proxy: the rest of the head, or the tunnel reply
        relaying,
        delivering_last,
    };

    // An HTTP proxy connects once: to the system's upstream proxy, whose setting chains every
    // request on unread, or to the host the request names.
    void begin_proxy() {
        attempts_ = 1;
        if (copy_->upstream_proxy_enabled && state_.use_system_proxy.load()) {
            destination_.ip = copy_->upstream_proxy_host;
            destination_.port = copy_->upstream_proxy_port;
            return connect();
        }
        head_.emplace(client_.fd);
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
        const ProxyHead::Need need = head_->advance(destination_side_.fd);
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
        if (connect_succeeded(destination_side_.fd)) return on_connected();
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
        const std::weak_ptr<char> alive = alive_;
        EventLoop* loop = &loop_;
        auto task = [loop, alive, this, job = std::move(job)] {
            const std::pair<bool, std::string> result = job();
            loop->post([alive, this, result] {
                if (alive.expired()) return;
                resolved(result.first, result.second);
            });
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
        if (!head_) return start_relaying();
        stage_ = Stage::sending_head;
        note_setup_progress();
        advance_head();
    }

    void start_relaying() {
        stage_ = Stage::relaying;
        const int sock = destination_side_.fd;
        up_.to = sock;
        down_.from = sock;
        up_flow_.emplace(up_, kRelayCopyChunk, true);
        down_flow_.emplace(down_, kRelayCopyChunk, true);
        update_interests();
    }

    void relay(bool client, std::uint32_t events) {
        // A side that hung up or failed: nothing more goes to it, but what it sent before still
        // reaches the other side.
        if (events & kGone) return start_delivering_last(client);
        const bool up_ready = client ? (events & EPOLLIN) : (events & EPOLLOUT);
        const bool down_ready = client ? (events & EPOLLOUT) : (events & EPOLLIN);
        if (up_ready && up_flow_->take_turn() == Turn::ended) return end(true);
        if (down_ready && down_flow_->take_turn() == Turn::ended) return end(true);
        update_interests();
    }

    void update_interests() {
        const bool up_pending = up_flow_->pending();
        const bool down_pending = down_flow_->pending();
        set_interest(client_, (up_pending ? 0 : kIn) | (down_pending ? kOut : 0));
        set_interest(destination_side_, (down_pending ? 0 : kIn) | (up_pending ? kOut : 0));
        arm_stall_timer();
    }

    void start_delivering_last(bool client_gone) {
        stage_ = Stage::delivering_last;
        last_ = client_gone ? &*up_flow_ : &*down_flow_;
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
        set_interest(*last_to_, EPOLLOUT);
        arm_stall_timer();
    }

    // One timer while any bytes wait for room; when it fires and the bytes moved meanwhile, it
    // is set again from the last progress.
    void arm_stall_timer() {
        if (stall_timer_ != 0) return;
        auto since = RelayFlow::Clock::time_point::max();
        for (const RelayFlow* flow : timed_flows()) {
            if (flow->pending()) since = std::min(since, flow->last_progress());
        }
        if (since == RelayFlow::Clock::time_point::max()) return;
        const auto wait = std::chrono::microseconds(state_.timings.write_wait_us);
        stall_timer_ = loop_.add_timer(since + wait, [this] {
            stall_timer_ = 0;
            guarded([&] {
                for (const RelayFlow* flow : timed_flows()) {
                    if (flow->stalled(state_.timings.write_wait_us)) return end(true);
                }
                arm_stall_timer();
            });
        });
    }

    // The directions whose writes the stall rule watches: both while relaying; once a side hung
    // up, only the one still delivering what it sent.
    std::vector<const RelayFlow*> timed_flows() const {
        if (stage_ == Stage::delivering_last) return {last_};
        return {&*up_flow_, &*down_flow_};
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

    // Both sockets shut down (the record closes them) and the pipes back to the pool.
    void end(bool release) override {
        if (ended_) return;
        ended_ = true;
        for (EventLoop::TimerId* timer : {&stall_timer_, &setup_timer_}) {
            if (*timer != 0) loop_.cancel_timer(*timer);
            *timer = 0;
        }
        unwatch(client_);
        drop_destination_socket();
        socket_shutdown_field(session_->destination_socket);
        socket_shutdown_field(session_->client_socket);
        up_flow_.reset();
        down_flow_.reset();
        alive_.reset();
        let_go(release);
    }

    WorkingDestination destination_;  // as chosen, then as looked up

    std::shared_ptr<char> alive_;  // resolutions in flight come back only while it lives
    Stage stage_ = Stage::connecting;
    int attempts_ = 0;
    bool ended_ = false;
    Side client_{*this, true};
    Side destination_side_{*this, false};
    PlainFlow up_;
    PlainFlow down_;
    std::optional<RelayFlow> up_flow_;
    std::optional<RelayFlow> down_flow_;
    RelayFlow* last_ = nullptr;  // delivering_last: the direction whose source hung up
    Side* last_to_ = nullptr;    // and where its bytes go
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

bool session_runs_on_loop(const PortMapping& mapping) {
    return !ssl_role(mapping) && mapping.enable_log == "0";
}

bool start_loop_session(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session) {
    return LoopSession::start_on_loop<TcpLoopSession>(state, copy, session);
}

}  // namespace zk
