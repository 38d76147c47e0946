#pragma once
// What the TCP and UDP listeners do alike. Internal to the engine; each function says from
// which threads it may be called.

#include <chrono>
#include <functional>
#include <string>

#include "engine/engine_state.h"

namespace zk {

// Waits up to `limit` for `sock` to become readable or a session to start or end (0: sessions
// only); true when a session woke it. Listener thread.
bool wait_for_work(const ListenerCopy& copy, int sock, std::chrono::milliseconds limit);

// Shuts down the sockets of every listed session, which wakes them on their loops, and waits up
// to `limit` for their loops to let go of them. True when they all have. The sessions stay
// listed. Listener thread.
bool end_sessions(ListenerCopy& copy, std::chrono::milliseconds limit);

// The session's loop has let go of it (or it never had one): it leaves the copy's list, the count
// drops and "has stopped" is logged, unless the teardown took it first (and logs it itself);
// the listener is woken to report the count. Any thread: the loop, or the dump writer once the
// session's dump blocks are written.
void finish_session(ListenerCopy& copy, const std::shared_ptr<SessionInfo>& session);

// Tells the row the run's session count when it changed since this copy last told it.
// Listener thread.
void report_session_count(EngineState& state, ListenerCopy& copy);

// Session limit, then address lists. A refusal is logged, `connection` (a refused TCP client;
// 0 for a datagram) is closed, and then, for the lists, the alert is asked for when it is on:
// the client learns of the refusal without waiting for the sound. The caller then drops the
// datagram. Loop (TCP) or listener thread (UDP).
bool admit_client(EngineState& state, ListenerCopy& copy, const std::string& address, int port,
                  int connection);

// Fills the session's smart-route destination (when smart routing is on) and counts the
// session for round robin. Any thread.
void choose_session_destination(ListenerCopy& copy, SessionInfo& session);

// Adds the session to the copy's list (under sessions_lock), counts it, logs "has started" and
// hands it to `launch` (its loop, which then holds the session's count in on_loop until it
// finishes the session); the listener is woken to report the count. A launch that fails
// finishes the session at once. Loop (TCP) or listener thread (UDP).
void start_session(ListenerCopy& copy, const std::shared_ptr<SessionInfo>& session,
                   const std::function<bool()>& launch);

}  // namespace zk
