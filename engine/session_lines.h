#pragma once
// The event-log lines of a session's start, stop and failure. Internal to the engine.

#include <string>
#include <string_view>

#include "engine/listener_copy.h"

namespace zk {

// "port mapping[name],session of from [client:port] to [destination:port] has <what>.\n", with
// the session's own destination under smart routing, else the copy's.
void log_session_line(const ListenerCopy& copy, const SessionInfo& session, std::string_view what);

// "port mapping NAME refused an SSL peer from ADDRESS:PORT: REASON", once per session whose
// handshake failed for the peer's certificate (`refusal`, not empty, says why).
void log_ssl_refusal(const ListenerCopy& copy, const std::string& peer, const std::string& refusal);

// Ends a session whose step met an exception (no memory, most likely): its sockets are shut
// down, so the reaper removes it like any ended session, and one line says why.
void end_failed_session(const ListenerCopy& copy, SessionInfo& session, const char* reason);

}  // namespace zk
