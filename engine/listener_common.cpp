/*
 * Shared steps of the listener threads for admitting, listing, starting, finishing and ending a
 * copy's sessions. start_session puts a session on copy.sessions under sessions_lock, keeping its
 * position in listed_at, and finish_session takes it off only while listed_at is still set.
 * on_loop tells end_sessions whether a loop still runs the session. Count changes go through
 * count_session on the shared run; wake_listener makes the listener thread call
 * report_session_count, which calls EngineEvents only when the count differs from the last one it
 * reported.
 */
#include "engine/listener_common.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "engine/admission.h"
#include "engine/routing.h"
#include "engine/session_lines.h"
#include "net/brellix_socket.h"
#include "net/event_log.h"

namespace zk {

// True only when wake_fd fired, whose wake is then cleared; a timeout, a poll error or a readable
// listening socket alone gives false. A sock of 0 or less is not polled.
bool wait_for_work(const ListenerCopy& copy, int sock, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{copy.wake_fd, POLLIN, 0}, {sock, POLLIN, 0}};
    const nfds_t count = sock > 0 ? 2 : 1;
    if (::poll(fds, count, static_cast<int>(limit.count())) <= 0 || !(fds[0].revents & POLLIN)) {
        return false;
    }
    copy.clear_wake();
    return true;
}

// Shutting down both sockets of each session lets its relays end on their loops; each session is
// then polled every 2 ms until its on_loop is 0, and false comes back as soon as `limit` passes
// with one still running.
bool end_sessions(ListenerCopy& copy, std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<SessionInfo>> sessions;
    {
        std::lock_guard guard(copy.sessions_lock);
        sessions.assign(copy.sessions.begin(), copy.sessions.end());
    }
    for (const auto& s : sessions) {
        socket_shutdown_field(s->client_socket);
        socket_shutdown_field(s->destination_socket);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    for (const auto& s : sessions) {
        while (s->on_loop.load() > 0) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

void finish_session(ListenerCopy& copy, const std::shared_ptr<SessionInfo>& session) {
    // Cleared before the list check, so end_sessions stops waiting even when the teardown has
    // already taken the session.
    session->on_loop = 0;
    {
        std::lock_guard guard(copy.sessions_lock);
        if (!session->listed_at) return;  // the teardown took it, and says it stopped
        copy.sessions.erase(*session->listed_at);
        session->listed_at.reset();
    }
    count_session(*copy.run, -1);
    log_session_line(copy, *session, "stopped");
    copy.wake_listener();  // to report the count
}

void report_session_count(EngineState& state, ListenerCopy& copy) {
    const int count = copy.run->session_count.load();
    if (count == copy.reported_count) return;
    copy.reported_count = count;
    state.events.on_session_count(copy.run->name, count);
}

bool admit_client(EngineState& state, ListenerCopy& copy, const std::string& address, int port,
                  int connection) {
    // The session limit is checked before the address strategy, against a count that other threads
    // may change at the same time.
    Admission result = check_session_limit(copy.mapping, copy.run->session_count.load());
    if (result == Admission::admitted) result = check_ip_strategy(copy.mapping, address);
    if (result == Admission::admitted) return true;
    // Only a positive descriptor is closed; callers with no socket to close pass 0 or less.
    if (connection > 0) brellix_socket_close(connection);
    log_event("%s", rejection_line(result, address, port, copy.run->name).c_str());
    // A refusal for the session limit never plays the alert.
    if (result != Admission::beyond_limit && state.voice_notify.load()) {
        state.events.play_alert(copy.alert_path);
    }
    return false;
}

void choose_session_destination(ListenerCopy& copy, SessionInfo& session) {
    // The turn advances for every session, even when smart routing is off; when no destination is
    // chosen the session keeps the one it had.
    const std::uint64_t turn = copy.round_robin_counter.fetch_add(1);
    if (!smart_route_on(copy.mapping)) return;
    if (const auto d = choose_destination(copy.mapping, session.client_address, turn)) {
        session.d_ip = d->d_ip;
        session.d_port = d->d_port;
    }
}

void start_session(ListenerCopy& copy, const std::shared_ptr<SessionInfo>& session,
                   const std::function<bool()>& launch) {
    {
        std::lock_guard guard(copy.sessions_lock);
        session->listed_at = copy.sessions.insert(copy.sessions.end(), session);
    }
    session->on_loop = 1;
    count_session(*copy.run, +1);
    // Before the launch: once launched, the session may end on its loop at any moment, and its
    // "has stopped" must follow this line.
    log_session_line(copy, *session, "started");
    // A failed launch shuts the sockets down and lets finish_session undo the listing and the
    // count and log "stopped", keeping "started" and "stopped" paired.
    if (!launch()) {
        socket_shutdown_field(session->client_socket);
        socket_shutdown_field(session->destination_socket);
        finish_session(copy, session);
    }
    copy.wake_listener();  // to report the count
}

}  // namespace zk
