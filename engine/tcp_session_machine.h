#pragma once
// A TCP session as a state machine on one loop: the TLS handshake with the client (server end of
// a tunnel), connecting (watching the client for a hang up meanwhile), resolving the destination
// again off the loop when the first connect fails, the TLS handshake with the destination
// (client end), the HTTP proxy's head, relaying, and delivering what a side that hung up had sent
// before it. It reacts to readiness, hang-ups (the teardown's shutdown among them), the write
// wait and the handshake limit; an idle session has no timer and costs no wake-up.
//
// Internal to the engine; loop thread only. The steps are kept by what they do:
// tcp_loop_session.cpp (beginning, readiness, the end), tcp_session_setup.cpp (connecting,
// resolving again, the TLS handshakes), tcp_session_proxy.cpp (the HTTP proxy head) and
// tcp_session_relay.cpp (both directions, the close rule and the write stall).

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/direction_flow.h"
#include "engine/loop_session.h"
#include "engine/loop_stream.h"
#include "engine/proxy_head.h"
#include "engine/relay_flow.h"
#include "engine/routing.h"
#include "engine/ssl_context.h"

namespace zk {

class TcpLoopSession;

// One of the session's two sockets as the loop sees it.
class TcpSide final : public LoopWatcher {
public:
    TcpSide(TcpLoopSession& session, bool client) : session_(session), client_(client) {}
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

    void begin();
    void on_ready(bool client, std::uint32_t events);

private:
    static constexpr std::uint32_t kGone = EPOLLHUP | EPOLLERR;
    static constexpr std::uint32_t kIn = EPOLLIN;
    static constexpr std::uint32_t kOut = EPOLLOUT;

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
    void client_ready();

    // The side whose TLS handshake runs: the client's at the server end of a tunnel, the
    // destination's at its client end.
    TcpSide& handshake_side();

    // Who a certificate refusal names.
    std::string handshake_peer() const;

    // TLS over the socket of the `stage`'s side: `stream` becomes that side's stream, and the
    // handshake runs until it completes, fails, or the handshake limit passes. A peer refused
    // for its certificate gets one line.
    void start_handshake(Stage stage, std::unique_ptr<LoopStream>& stream);
    void handshake_step();

    // An HTTP proxy connects once: to the system's upstream proxy, whose setting chains every
    // request on unread, or to the host the request names.
    void begin_proxy();
    void read_request();

    // A requested host is a name when it ends in a letter; it is looked up off the loop.
    void look_up();
    void advance_head();
    void wait_during_head(std::uint32_t client, std::uint32_t destination);

    // A client that hangs up before its head is through ends the session. A destination that
    // does is heard no more until the relays start, which then deliver what it sent.
    void head_side_gone(bool client);

    // While a head is read or written, no progress for the write wait ends the session; the
    // connect and the look-up have limits of their own.
    void note_setup_progress();
    void arm_setup_timer();
    void connect();
    void connected(std::uint32_t events);

    // The first failure tries once more, after resolving the destination as the user entered it
    // again (its address may have changed); the second ends the session.
    void connect_failed();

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

    void resolved(bool found, const std::string& address);

    // The destination is recorded in the session from here on, so ending the session closes it.
    void on_connected();
    void destination_ready();

    // Plain sockets on both sides move bytes inside the kernel; with TLS on a side they go
    // through the streams, which may already hold bytes the handshake or the head read with
    // theirs: those directions take a turn at once.
    // With the protocol-debug log on, every chunk is one dump block, and no bytes bypass it.
    void start_relaying();
    void relay(bool client, std::uint32_t events);
    void take_turns(bool up, bool down);

    // A stream holds bytes no readiness will announce: the directions that can go on take
    // another turn once the loop has served the others.
    void turn_again_soon();

    // While the dump queue is full, neither side is read; what was read still goes out.
    void update_interests();

    // A dump block found the queue full: no side is read until it has room again.
    void pause_reading();
    void start_delivering_last(bool client_gone);

    // What the side that hung up still holds goes to the other one until it reports its end.
    void deliver_last();
    void wait_for_room();

    // One timer while any bytes wait for room; when it fires and the bytes moved meanwhile, it
    // is set again from the last progress.
    void arm_stall_timer();

    // The directions whose writes the stall rule watches: both while relaying; once a side hung
    // up, only the one still delivering what it sent (the other entry null). Asked on every
    // relay event, so nothing is allocated for it.
    std::array<const DirectionFlow*, 2> timed_flows() const;
    void set_interest(TcpSide& side, std::uint32_t events);
    void unwatch(TcpSide& side);
    void drop_destination_socket();

    // Both sockets closed, after a TLS peer heard that the stream ends on purpose, and the pipes
    // back to the pool.
    void end(bool release) override;

    const std::optional<SslRole> role_ = ssl_role(copy_->mapping);
    WorkingDestination destination_;  // as chosen, then as looked up

    Stage stage_ = Stage::connecting;
    int attempts_ = 0;
    bool ended_ = false;
    TcpSide client_{*this, true};
    TcpSide destination_side_{*this, false};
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
    TcpSide* last_to_ = nullptr;     // and where its bytes go
    EventLoop::TimerId stall_timer_ = 0;
    std::optional<ProxyHead> head_;     // HTTP proxy, until its head is through
    bool destination_hung_up_ = false;  // while the head was still on its way
    EventLoop::Clock::time_point setup_progress_;
    EventLoop::TimerId setup_timer_ = 0;
};

}  // namespace zk
