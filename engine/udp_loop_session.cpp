#include "engine/udp_loop_session.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "engine/datagram_batch.h"
#include "engine/loop_session.h"
#include "engine/routing.h"
#include "net/brellix_socket.h"
#include "net/socket_address.h"

namespace zk {
namespace {

// Replies taken from one session per readiness before the loop turns to others.
constexpr int kRepliesPerTurn = 64;

// One receive buffer per loop thread, shared by its sessions: a session holds no buffer of its
// own. Made on the first reply.
char* reply_buffer() {
    thread_local std::vector<char> buffer;
    if (buffer.empty()) buffer.resize(DatagramBatch::kDatagramSize);
    return buffer.data();
}

// Passes a reply of `n` (> 0) bytes on to `client`, from the listening socket so the client
// hears it from the port it sent to, and counts it. A loop never waits for room: a reply the
// listening socket cannot take now is lost, as a datagram may be anywhere on its way. False when
// the session must end: the listening socket is shut down, or the send failed.
bool pass_reply(const ListenerCopy& copy, SessionInfo& s, const sockaddr_in& client,
                const char* data, std::size_t n) {
    s.mark_active();
    s.add_incoming(n);
    // The listener's descriptor stays open while a session can use it; 0 once it is shut down.
    const int listen_sock = copy.listen_socket.load();
    std::size_t length = n;
    return listen_sock != 0 &&
           brellix_socket_udp_send_to(listen_sock, data, length, 0, client) != kSocketError;
}

// The client's address in socket form, from the session record.
sockaddr_in client_socket_address(const SessionInfo& s) {
    sockaddr_in client{};
    make_socket_address(s.client_address.c_str(), s.client_port, client);
    return client;
}

class UdpLoopSession final : public LoopSession, public LoopWatcher {
public:
    UdpLoopSession(EventLoop& loop, EngineState& state, std::shared_ptr<ListenerCopy> copy,
                   std::shared_ptr<SessionInfo> session)
        : LoopSession(loop, state, std::move(copy), std::move(session)) {}

    ~UdpLoopSession() override { end(false); }

    void begin() {
        guarded([&] {
            from_ = working_destination(*copy_, *session_).ip;
            client_ = client_socket_address(*session_);
            fd_ = session_->destination_fd;
            if (loop_.watch(fd_, EPOLLIN, *this) != 0) {
                throw std::runtime_error("the event loop cannot watch its socket");
            }
            watched_ = true;
            arm_idle_timer();
        });
    }

    void on_ready(std::uint32_t events) override {
        guarded([&] {
            // The teardown took the socket: a shut-down datagram socket reports a hang-up for
            // ever but has nothing more to read.
            if ((events & EPOLLHUP) || session_->destination_socket.load() == 0) return end(true);
            for (int i = 0; i < kRepliesPerTurn && !ended_; ++i) {
                if (!take_reply()) return;
            }
        });
    }

private:
    // Relays one waiting reply; false when none is waiting or the session ended.
    bool take_reply() {
        // Connected: only the destination's own address and port are heard.
        const ssize_t got = ::recv(fd_, reply_buffer(), DatagramBatch::kDatagramSize, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) return true;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (got < 0 || session_->destination_socket.load() == 0) {  // shut down or failed
            end(true);
            return false;
        }
        if (got == 0) return true;  // an empty datagram is never relayed
        const auto n = static_cast<std::size_t>(got);
        if (!pass_reply(*copy_, *session_, client_, reply_buffer(), n)) {
            end(true);
            return false;
        }
        if (dumping() && !dump(from_, session_->client_address, reply_buffer(), n)) {
            pause_reading();
            return false;
        }
        return true;
    }

    // The dump queue is full: replies wait in the socket until it has room.
    void pause_reading() {
        loop_.change(fd_, 0, *this);
        resume_when_dumps_have_room([this] {
            guarded([&] {
                if (ended_) return;
                loop_.change(fd_, EPOLLIN, *this);
            });
        });
    }

    // Set for when the session would have been quiet for the limit; traffic since then moves it.
    void arm_idle_timer() {
        const auto limit = state_.timings.udp_idle_limit;
        const auto left = limit - session_->quiet_for();
        idle_timer_ = loop_.add_timer(EventLoop::Clock::now() + left, [this, limit] {
            idle_timer_ = 0;
            guarded([&] {
                if (session_->quiet_for() >= limit) return end(true);
                arm_idle_timer();
            });
        });
    }

    void end(bool release) override {
        if (ended_) return;
        ended_ = true;
        if (idle_timer_ != 0) loop_.cancel_timer(idle_timer_);
        if (watched_) loop_.unwatch(fd_);
        socket_shutdown_field(session_->destination_socket);
        let_go(release);
    }

    std::string from_;
    sockaddr_in client_{};
    int fd_ = 0;
    bool watched_ = false;
    bool ended_ = false;
    EventLoop::TimerId idle_timer_ = 0;
};

}  // namespace

bool start_udp_loop_session(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                            const std::shared_ptr<SessionInfo>& session) {
    return LoopSession::start_on_loop<UdpLoopSession>(state, copy, session);
}

}  // namespace zk
