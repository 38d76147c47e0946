// A plain TCP session as a state machine on one loop: connecting (watching the client for a hang
// up meanwhile), resolving the destination again off the loop when the first connect fails,
// relaying, and delivering what a side that hung up had sent before it. It reacts to exactly
// what a session thread reacts to: readiness, hang-ups (the teardown's shutdown among them) and
// the write wait; an idle session has no timer and costs no wake-up.

#include "engine/tcp_loop_session.h"

#include <sys/epoll.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/host_name.h"
#include "engine/brellix_socket.h"
#include "engine/destination_connect.h"
#include "engine/event_log.h"
#include "engine/loop_session.h"
#include "engine/relay_flow.h"
#include "engine/routing.h"
#include "engine/ssl_context.h"
#include "engine/traffic.h"

namespace zk {
namespace {

// The buffer a direction copies through when no splice pipe can be had.
constexpr std::size_t kCopyChunk = 65536;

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
        up_ = {s.client_fd, 0, [&s](std::size_t n) {
                   s.outgoing_bytes.fetch_add(n, std::memory_order_relaxed);
                   traffic_add_outgoing(n);
               }};
        down_ = {0, s.client_fd, [&s](std::size_t n) {
                     s.incoming_bytes.fetch_add(n, std::memory_order_relaxed);
                     traffic_add_incoming(n);
                 }};
    }

    // The loop is ending under a live session: it ends as the teardown would end it.
    ~TcpLoopSession() override { end(false); }

    void begin() {
        guarded([&] {
            const WorkingDestination d = working_destination(*copy_, *session_);
            destination_.ip = d.ip;
            destination_.port = d.port;
            if (destination_.ip.empty()) return end(true);  // smart routing with nowhere to go
            client_.fd = session_->client_fd;
            set_interest(client_, EPOLLRDHUP);  // a client that leaves ends the connect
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
                case Stage::resolving: return end(true);  // only the client is watched: it left
                case Stage::relaying: return relay(client, events);
                case Stage::delivering_last: return deliver_last();
            }
        });
    }

private:
    enum class Stage { connecting, resolving, relaying, delivering_last };

    void connect() {
        stage_ = Stage::connecting;
        const int sock = new_destination_socket();
        destination_side_.fd = sock;
        destination_.owned = true;
        const ConnectStart start =
            sock == 0 ? ConnectStart::failed
                      : begin_connect(sock, destination_.ip, text_to_int(destination_.port));
        if (start == ConnectStart::connected) return start_relaying();
        if (start == ConnectStart::failed) return connect_failed();
        set_interest(destination_side_, EPOLLOUT);
    }

    void connected(std::uint32_t events) {
        if ((events & (EPOLLOUT | kGone)) == 0) return;
        if (connect_succeeded(destination_side_.fd)) return start_relaying();
        connect_failed();
    }

    // The first failure tries once more, after resolving the destination as the user entered it
    // again (its address may have changed); the second ends the session.
    void connect_failed() {
        drop_destination_socket();
        if (++attempts_ >= 2) return end(true);
        if (!names_a_host(copy_->destination_host, LetterAt::anywhere)) return connect();
        stage_ = Stage::resolving;
        const std::weak_ptr<char> alive = alive_;
        EventLoop* loop = &loop_;
        auto resolve = [loop, alive, this, resolver = state_.resolver,
                        host = copy_->destination_host] {
            std::string address;
            const bool found = resolver(host.c_str(), address) == kSocketDone;
            // Back on the loop only while the session still lives there.
            loop->post([alive, this, found, address] {
                if (alive.expired()) return;
                resolved(found, address);
            });
        };
        if (!state_.resolver_pool.submit(std::move(resolve))) resolved(false, {});
    }

    void resolved(bool found, const std::string& address) {
        guarded([&] {
            if (ended_) return;
            if (!found) {
                log_event("translate computer name or website address to ip address error!");
                return end(true);
            }
            copy_->replace_destination_ip(address);
            destination_.ip = address;
            connect();
        });
    }

    void start_relaying() {
        stage_ = Stage::relaying;
        const int sock = destination_side_.fd;
        session_->destination_fd = sock;
        session_->destination_socket = sock;
        destination_.owned = false;  // the record closes it from now on
        up_.to = sock;
        down_.from = sock;
        up_flow_.emplace(up_, kCopyChunk, true);
        down_flow_.emplace(down_, kCopyChunk, true);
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
        if (destination_.owned && destination_side_.fd > 0) {
            brellix_socket_close(destination_side_.fd);
        }
        destination_side_.fd = 0;
    }

    // Both sockets shut down (the record closes them) and the pipes back to the pool.
    void end(bool release) override {
        if (ended_) return;
        ended_ = true;
        if (stall_timer_ != 0) loop_.cancel_timer(stall_timer_);
        stall_timer_ = 0;
        unwatch(client_);
        drop_destination_socket();
        socket_shutdown_field(session_->destination_socket);
        socket_shutdown_field(session_->client_socket);
        up_flow_.reset();
        down_flow_.reset();
        alive_.reset();
        let_go(release);
    }

    struct Destination {
        std::string ip;
        std::string port;
        bool owned = false;  // the socket being connected, until the record takes it
    };
    Destination destination_;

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
};

void Side::on_ready(std::uint32_t events) {
    session_.on_ready(client_, events);
}

}  // namespace

bool session_runs_on_loop(const PortMapping& mapping) {
    return !ssl_role(mapping) && !is_yes(mapping.http_proxy) && mapping.enable_log == "0";
}

bool start_loop_session(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                        const std::shared_ptr<SessionInfo>& session) {
    return LoopSession::start_on_loop<TcpLoopSession>(state, copy, session);
}

}  // namespace zk
