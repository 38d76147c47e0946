// The TCP listener. Every event loop watches the listening socket (the kernel wakes one of them
// per client) and accepts and admits each client itself; the session runs and finishes on that
// loop, unless it holds clearly more sessions than another (start_loop_session). The listener
// thread sets the watches up and reports the session count until a stop, then takes the watches
// down before the socket is closed.

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/descriptor_shortage.h"
#include "engine/engine_state.h"
#include "engine/listener_common.h"
#include "engine/session_lines.h"
#include "engine/tcp_loop_session.h"
#include "net/brellix_socket.h"
#include "net/event_log.h"
#include "net/socket_address.h"
#include "platform/descriptor_reserve.h"

namespace zk {
namespace {

// Out of descriptors, a loop stops accepting for this long: ended sessions free some meanwhile.
constexpr std::chrono::milliseconds kShortagePause{100};
// A loop takes at most this many clients per wake-up, so the other loops get their share.
constexpr int kAcceptsPerWake = 4;
// The row's session count is told at most this often while clients come and go.
constexpr std::chrono::milliseconds kReportPace{50};

class Acceptor;

// The copy's acceptors, one per loop, and how the listener thread learns that they are gone.
struct AcceptorSet {
    std::mutex lock;
    std::condition_variable gone;
    std::unordered_map<EventLoop*, Acceptor*> live;  // guarded by lock
    int coming = 0;  // guarded by lock: acceptors handed to a loop and not yet gone

    void went() {
        std::lock_guard guard(lock);
        --coming;
        gone.notify_all();
    }
};

void admit(EventLoop& loop, EngineState& state, const std::shared_ptr<ListenerCopy>& copy, int sock,
           const sockaddr_in& peer) {
    sock = socket_keep_off_zero(sock);
    if (sock < 0) return;
    std::string address;
    int port = 0;
    read_socket_address(peer, address, port);
    if (!admit_client(state, *copy, address, port, sock)) return;
    std::shared_ptr<SessionInfo> session;
    try {
        session = std::make_shared<SessionInfo>();
    } catch (...) {
        brellix_socket_close(sock);
        throw;
    }
    session->client_fd = sock;  // closed with the record from here on
    session->client_socket = sock;
    session->client_address = address;
    session->client_port = port;
    choose_session_destination(*copy, *session);
    start_session(*copy, session, [&] { return start_loop_session(loop, state, copy, session); });
}

// Every descriptor is in use, so the pending client cannot be taken: the spare one is given up
// for a moment to accept it and close it at once, so it hears the refusal instead of waiting.
void turn_away_pending(int listen_sock) {
    with_descriptor_reserve_released([listen_sock] {
        const int sock = ::accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (sock >= 0) ::close(sock);
    });
}

// Accepts the copy's clients on one loop. Loop thread only.
class Acceptor final : public LoopResident, public LoopWatcher {
public:
    Acceptor(EventLoop& loop, EngineState& state, std::shared_ptr<ListenerCopy> copy,
             std::shared_ptr<AcceptorSet> set)
        : loop_(loop),
          state_(state),
          copy_(std::move(copy)),
          set_(std::move(set)),
          sock_(copy_->listen_socket.load()) {}

    ~Acceptor() override {
        stop_watching();
        if (pause_timer_ != 0) loop_.cancel_timer(pause_timer_);
        {
            std::lock_guard guard(set_->lock);
            set_->live.erase(&loop_);
        }
        set_->went();
    }

    void start_watching() {
        if (!watched_ && sock_ > 0 && loop_.watch(sock_, EPOLLIN | EPOLLEXCLUSIVE, *this) == 0) {
            watched_ = true;
        }
    }

    // The listener is ending: no client is taken from now on, and the loop lets go of this.
    void retire() {
        retired_ = true;
        stop_watching();
        loop_.release(*this);
    }

    void on_ready(std::uint32_t) override {
        if (retired_ || !watched_) return;  // events taken in the pass that retired it
        for (int i = 0; i < kAcceptsPerWake; ++i) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            int sock = -1;
            int error = 0;
            {
                // Another loop may be turning a client away with the spare descriptor meanwhile.
                const auto kept = keep_descriptor_reserve();
                sock = ::accept4(sock_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
                error = errno;
            }
            if (sock >= 0) {
                if (state_.stop_requested(copy_->run->name)) {
                    ::close(sock);
                    return stop_watching();  // the listener thread takes this down
                }
                try {
                    admit(loop_, state_, copy_, sock, peer);
                } catch (const std::exception& e) {
                    // No memory for the session: this client is dropped, the others go on.
                    log_event("port mapping[%s] dropped a client: %s.\n", copy_->run->name.c_str(),
                              e.what());
                }
                continue;
            }
            switch (accept_failure(error)) {
                case AcceptFailure::nothing_pending: return;
                case AcceptFailure::transient: continue;
                case AcceptFailure::out_of_descriptors: return wait_for_descriptors(error);
                case AcceptFailure::broken:
                    copy_->accept_broken = true;
                    copy_->wake_listener();
                    return stop_watching();
            }
        }
    }

private:
    void stop_watching() {
        if (watched_) loop_.unwatch(sock_);
        watched_ = false;
    }

    // The pending client is turned away, and accepting starts again after a pause (sessions that
    // end meanwhile free descriptors), with the spare descriptor taken back.
    void wait_for_descriptors(int error) {
        if (note_descriptor_shortage(error)) turn_away_pending(sock_);
        stop_watching();
        pause_timer_ = loop_.add_timer(EventLoop::Clock::now() + kShortagePause, [this] {
            pause_timer_ = 0;
            hold_descriptor_reserve();
            if (!retired_) start_watching();
        });
    }

    EventLoop& loop_;
    EngineState& state_;
    const std::shared_ptr<ListenerCopy> copy_;  // so the socket outlives every watch on it
    const std::shared_ptr<AcceptorSet> set_;
    const int sock_;
    bool watched_ = false;
    bool retired_ = false;
    EventLoop::TimerId pause_timer_ = 0;
};

// Puts an acceptor on every loop; false when no loop took one.
bool start_acceptors(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                     const std::shared_ptr<AcceptorSet>& set) {
    for (EventLoop* loop : state.loops.all()) {
        std::lock_guard guard(set->lock);
        const bool posted = loop->post([loop, &state, copy, set] {
            try {
                auto owned = std::make_unique<Acceptor>(*loop, state, copy, set);
                Acceptor& acceptor = *owned;
                {
                    std::lock_guard live_guard(set->lock);
                    set->live[loop] = &acceptor;
                }
                loop->adopt(std::move(owned));
                acceptor.start_watching();
            } catch (const std::exception& e) {  // no memory: the other loops accept
                log_event("port mapping[%s] cannot accept on an event loop: %s.\n",
                          copy->run->name.c_str(), e.what());
                set->went();
            }
        });
        if (posted) ++set->coming;
    }
    std::lock_guard guard(set->lock);
    return set->coming > 0;
}

// Takes every acceptor down and waits until their loops have let go of them, so the listening
// socket can be closed. A loop runs what was handed to it in order, so each acceptor exists by
// the time its loop takes the request to go.
void end_acceptors(EngineState& state, const std::shared_ptr<AcceptorSet>& set) {
    for (EventLoop* loop : state.loops.all()) {
        loop->post([loop, set] {
            Acceptor* acceptor = nullptr;
            {
                std::lock_guard guard(set->lock);
                if (const auto it = set->live.find(loop); it != set->live.end()) {
                    acceptor = it->second;
                }
            }
            if (acceptor != nullptr) acceptor->retire();
        });
    }
    std::unique_lock guard(set->lock);
    set->gone.wait(guard, [&] { return set->coming == 0; });
}

}  // namespace

void tcp_listener_run(const std::shared_ptr<EngineState>& state,
                      const std::shared_ptr<ListenerCopy>& copy) {
    const auto acceptors = std::make_shared<AcceptorSet>();
    if (!start_acceptors(*state, copy, acceptors)) {
        log_event("port mapping[%s] has no event loop to accept on.\n", copy->run->name.c_str());
    } else {
        while (!state->stop_requested(copy->run->name) && !copy->accept_broken.load()) {
            report_session_count(*state, *copy);
            if (wait_for_work(*copy, 0, state->timings.idle_step)) {
                // Sessions starting and ending meanwhile wake no one: one report covers them all.
                std::this_thread::sleep_for(std::min(kReportPace, state->timings.idle_step));
            }
        }
    }
    end_acceptors(*state, acceptors);
    copy->close_listener();  // no loop uses it any more
}

}  // namespace zk
