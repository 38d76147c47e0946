#include "engine/udp_loop_session.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "engine/datagram_batch.h"
#include "engine/loop_session.h"
#include "engine/routing.h"
#include "net/brellix_socket.h"
#include "net/socket_address.h"

namespace zk {
namespace {

// Replies taken from one session per readiness before the loop turns to others.
constexpr int kRepliesPerTurn = 64;

// Where a loop reads replies, shared by its sessions: a session holds no buffer of its own.
DatagramBatch& loop_batch() {
    thread_local DatagramBatch batch;
    return batch;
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
            for (int taken = 0; taken < kRepliesPerTurn && !ended_;) {
                const int count = take_replies();
                if (count <= 0) return;
                taken += count;
            }
        });
    }

private:
    // Relays the replies waiting now, many per call, or one at a time while they are dumped, so
    // a full dump queue leaves the rest in the socket. Returns how many were taken when that
    // was all one call could take (more may wait), else 0.
    int take_replies() {
        DatagramBatch& batch = loop_batch();
        const unsigned most = dumping() ? 1 : DatagramBatch::kCapacity;
        // Connected: only the destination's own address and port are heard.
        const int count = batch.receive(fd_, most);
        const int listen_sock = copy_->listen_socket.load();
        // Shut down or failed, or the listening socket shut down (its descriptor stays open
        // while a session can use it).
        if (count < 0 || session_->destination_socket.load() == 0 || listen_sock == 0) {
            end(true);
            return 0;
        }
        const int more = count == static_cast<int>(most) ? count : 0;
        DatagramRun replies(&client_);
        for (unsigned i = 0; i < static_cast<unsigned>(count); ++i) {
            if (batch.size(i) != 0) replies.add(batch.data(i), batch.size(i));  // never empty ones
        }
        if (replies.length() == 0) return more;
        session_->mark_active();
        session_->add_incoming(replies.bytes());
        // From the listening socket, so the client hears them from the port it sent to. A loop
        // never waits for room: a reply that cannot go now is lost, as a datagram may be
        // anywhere on its way.
        replies.send(listen_sock, 0);
        if (dumping() && !dump(from_, session_->client_address, batch.data(0), batch.size(0))) {
            pause_reading();
            return 0;
        }
        return more;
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
