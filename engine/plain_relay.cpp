#include "engine/plain_relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/relay_flow.h"
#include "net/sigpipe.h"

namespace zk {
namespace {

using Flow = RelayFlow;
using Clock = std::chrono::steady_clock;

// Milliseconds until the oldest stalled write of `flows` runs out of time; -1 when none waits.
int poll_timeout_ms(std::initializer_list<const Flow*> flows, std::int64_t write_wait_us) {
    Clock::time_point since = Clock::time_point::max();
    for (const Flow* flow : flows) {
        if (flow->pending()) since = std::min(since, flow->last_progress());
    }
    if (since == Clock::time_point::max()) return -1;  // idle: no wake-ups at all
    const auto left = since + std::chrono::microseconds(write_wait_us) - Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1 << 30));
}

constexpr short kGone = POLLERR | POLLHUP | POLLNVAL;

// After the side `last` reads from hung up or failed: what it still holds (the kernel keeps
// received bytes readable after a reset) goes to the other side until `from` reports its end.
void deliver_last_bytes(Flow& last, int to, std::int64_t write_wait_us) {
    for (;;) {
        if (!last.pending()) {
            // Reading a hung-up socket never waits: it gives bytes, its end or its error.
            const Turn turn = last.take_turn();
            if (turn == Turn::ended || turn == Turn::empty) return;
            if (turn == Turn::wants_read) continue;
        }
        // Waiting only for room on the other side: the hung-up one would wake poll at once.
        pollfd out{to, POLLOUT, 0};
        const int ready = ::poll(&out, 1, poll_timeout_ms({&last}, write_wait_us));
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && last.take_turn() == Turn::ended) return;
        if (last.stalled(write_wait_us)) return;
    }
}

}  // namespace

void relay_plain(PlainFlow& client_to_destination, PlainFlow& destination_to_client,
                 std::size_t dump_chunk, std::int64_t write_wait_us) {
    const bool splicing = !client_to_destination.dump && !destination_to_client.dump;
    if (splicing) block_sigpipe_on_this_thread();
    const std::size_t copy_chunk =
        splicing ? kRelayCopyChunk : std::min(dump_chunk, kRelayCopyChunk);
    Flow up(client_to_destination, copy_chunk, splicing);
    Flow down(destination_to_client, copy_chunk, splicing);

    const int client = client_to_destination.from;
    const int destination = destination_to_client.from;
    for (;;) {
        pollfd fds[2] = {{client, 0, 0}, {destination, 0, 0}};
        fds[0].events =
            static_cast<short>((up.pending() ? 0 : POLLIN) | (down.pending() ? POLLOUT : 0));
        fds[1].events =
            static_cast<short>((down.pending() ? 0 : POLLIN) | (up.pending() ? POLLOUT : 0));
        const int ready = ::poll(fds, 2, poll_timeout_ms({&up, &down}, write_wait_us));
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0) {
            if ((fds[0].revents | fds[1].revents) & POLLNVAL) return;
            // A side that hung up or failed: nothing more goes to it, but what it sent before
            // still reaches the other side.
            if (fds[1].revents & kGone) {
                deliver_last_bytes(down, client, write_wait_us);
                return;
            }
            if (fds[0].revents & kGone) {
                deliver_last_bytes(up, destination, write_wait_us);
                return;
            }
            const bool up_ready = (fds[0].revents & POLLIN) || (fds[1].revents & POLLOUT);
            const bool down_ready = (fds[1].revents & POLLIN) || (fds[0].revents & POLLOUT);
            if (up_ready && up.take_turn() == Turn::ended) return;
            if (down_ready && down.take_turn() == Turn::ended) return;
        }
        if (up.stalled(write_wait_us) || down.stalled(write_wait_us)) return;
    }
}

}  // namespace zk
