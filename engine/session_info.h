#pragma once
// One relayed client: a TCP connection or a UDP sender.
//
// Threading: the thread that admits the client (the loop that accepted a TCP client, the
// listener of a UDP one) creates the record and adds it to its copy's `sessions`; whichever
// thread finishes the session (its loop, the dump writer, or the teardown) removes it, all under
// the copy's sessions_lock. Socket fields are taken with one atomic exchange, so each socket is
// shut down or closed exactly once by whichever thread gets there first: a TCP session's loop
// closes what it takes (close_taken); anything else is closed only when the record is released,
// once no thread can still use its number. The byte counters have one writer each.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "engine/traffic.h"

namespace zk {

struct SessionInfo;

// A listener copy's live sessions, in the order they started.
using SessionList = std::list<std::shared_ptr<SessionInfo>>;

struct SessionInfo {
    SessionInfo() = default;
    SessionInfo(const SessionInfo&) = delete;
    SessionInfo& operator=(const SessionInfo&) = delete;
    ~SessionInfo();

    // Live sockets; 0 once shut down. A TCP session whose client_socket is 0 has ended.
    std::atomic<int> client_socket{0};
    std::atomic<int> destination_socket{0};
    // The descriptors to close at release (0 when none).
    int client_fd = 0;
    int destination_fd = 0;

    std::string client_address;
    int client_port = 0;
    std::string d_ip;  // this session's destination when smart routing chose it
    std::string d_port;

    // Exact 64-bit counts (a 32-bit float would round them beyond 16 MiB).
    std::atomic<std::uint64_t> incoming_bytes{0};  // destination to client
    std::atomic<std::uint64_t> outgoing_bytes{0};  // client to destination

    // Counts relayed bytes here and in the process-wide totals.
    void add_incoming(std::size_t n) {
        incoming_bytes.fetch_add(n, std::memory_order_relaxed);
        traffic_add_incoming(n);
    }
    void add_outgoing(std::size_t n) {
        outgoing_bytes.fetch_add(n, std::memory_order_relaxed);
        traffic_add_outgoing(n);
    }

    // 1 while a loop holds the session; the record is reaped only at 0. A UDP session (whose
    // client_socket is always 0) has ended exactly when its loop has let go of it.
    std::atomic<int> on_loop{0};

    // UDP: when a datagram last went either way (steady clock, milliseconds); the session ends
    // once it has been quiet for the idle limit.
    std::atomic<std::int64_t> last_active_ms{steady_ms()};
    void mark_active() { last_active_ms.store(steady_ms(), std::memory_order_relaxed); }
    std::chrono::milliseconds quiet_for() const {
        return std::chrono::milliseconds(steady_ms() - last_active_ms.load());
    }

    bool ended() const { return client_socket.load() == 0 && on_loop.load() == 0; }

    // Where the record stands in its copy's list, so it leaves it at once however long the list;
    // empty once it has left. Guarded by the copy's sessions_lock.
    std::optional<SessionList::iterator> listed_at;

    // A TCP session's loop ending it: the socket of `field` (descriptor `fd`) is closed at once
    // when the loop takes it from the field, since no other thread can have its number then; one
    // another thread took (and shut down) is closed with the record.
    static void close_taken(std::atomic<int>& field, int& fd);

    static std::int64_t steady_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace zk
