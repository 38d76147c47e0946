/*
 * Formats a session's start, stop and failure lines and SSL refusals for the event log; ending a
 * failed session shuts both sockets through their atomic fields before logging its line.
 */
#include "engine/session_lines.h"

#include "engine/routing.h"
#include "net/brellix_socket.h"
#include "net/event_log.h"

namespace zk {

void log_session_line(const ListenerCopy& copy, const SessionInfo& session, std::string_view what) {
    const WorkingDestination d = working_destination(copy, session);
    // `what` is a string_view that may not end in a null, so it is printed with an explicit
    // length.
    log_event("port mapping[%s],session of from [%s:%d] to [%s:%s] has %.*s.\n",
              copy.run->name.c_str(), session.client_address.c_str(), session.client_port,
              d.ip.c_str(), d.port.c_str(), static_cast<int>(what.size()), what.data());
}

void log_ssl_refusal(const ListenerCopy& copy, const std::string& peer,
                     const std::string& refusal) {
    log_event("port mapping %s refused an SSL peer from %s: %s\n", copy.run->name.c_str(),
              peer.c_str(), refusal.c_str());
}

void end_failed_session(const ListenerCopy& copy, SessionInfo& session, const char* reason) {
    // A TCP session counts as ended once client_socket reads 0.
    socket_shutdown_field(session.client_socket);
    socket_shutdown_field(session.destination_socket);
    log_event("port mapping[%s],session of from [%s:%d] failed: %s.\n", copy.run->name.c_str(),
              session.client_address.c_str(), session.client_port, reason);
}

}  // namespace zk
