// A TCP session relaying: both directions in turns, the dump queue's pauses, what a side that
// hung up had sent, and the write stall.

#include <algorithm>
#include <array>

#include "engine/stream_flow.h"
#include "engine/tcp_session_machine.h"

namespace zk {

void TcpLoopSession::start_relaying() {
    stage_ = Stage::relaying;
    // Without TLS on either side, the destination socket fills the ends that the constructor left
    // at 0.
    if (!role_) {
        const int sock = destination_side_.fd;
        up_.to = sock;
        down_.from = sock;
        const std::size_t chunk = dumping() ? kDumpChunkSize : kRelayCopyChunk;
        // The last argument is true only when no dump has to see each chunk.
        up_flow_ = std::make_unique<RelayFlow>(up_, chunk, !dumping());
        down_flow_ = std::make_unique<RelayFlow>(down_, chunk, !dumping());
        return update_interests();
    }
    const std::size_t chunk = dumping() ? kDumpChunkSize : kStreamChunk;
    up_flow_ = std::make_unique<StreamFlow>(*client_stream_, *destination_stream_, chunk, up_);
    down_flow_ = std::make_unique<StreamFlow>(*destination_stream_, *client_stream_, chunk, down_);
    // Both directions take a turn at once, since the streams may already hold bytes that no
    // readiness will announce.
    take_turns(true, true);
}

void TcpLoopSession::relay(bool client, std::uint32_t events) {
    // A side that hung up or failed: nothing more goes to it, but what it sent before still
    // reaches the other side.
    if (events & kGone) return start_delivering_last(client);
    const DirectionFlow::Wait up = up_flow_->waits();
    const DirectionFlow::Wait down = down_flow_->waits();
    // Readiness counts only for what a direction waits for on that side: on the client, up reads
    // and down writes; on the destination, the reverse. A readable client with up waiting on
    // EPOLLIN turns up alone.
    take_turns((events & (client ? up.from : up.to)) != 0,
               (events & (client ? down.to : down.from)) != 0);
}

void TcpLoopSession::take_turns(bool up, bool down) {
    // If up ends, the session ends and down takes no turn.
    if (up && up_flow_->take_turn() == Turn::ended) return end(true);
    if (down && down_flow_->take_turn() == Turn::ended) return end(true);
    if (up_flow_->more_ready() || down_flow_->more_ready()) turn_again_soon();
    update_interests();
}

void TcpLoopSession::turn_again_soon() {
    // At most one extra turn is queued at a time.
    if (turn_posted_) return;
    turn_posted_ = true;
    // The callable from back_on_loop is invoked at once, which queues the turn on the loop rather
    // than running it now.
    back_on_loop([this] {
        turn_posted_ = false;
        guarded([&] {
            // By the time the turn runs, the session may have ended or moved on to delivering what
            // a side sent.
            if (ended_ || stage_ != Stage::relaying) return;
            take_turns(up_flow_->more_ready(), down_flow_->more_ready());
        });
    })();
}

void TcpLoopSession::update_interests() {
    const DirectionFlow::Wait up = up_flow_->waits();
    const DirectionFlow::Wait down = down_flow_->waits();
    // Each side's interest joins what one direction waits for to read from it and what the other
    // waits for to write to it.
    set_interest(client_, (reading_paused_ ? 0 : up.from) | down.to);
    set_interest(destination_side_, (reading_paused_ ? 0 : down.from) | up.to);
    arm_stall_timer();
}

void TcpLoopSession::pause_reading() {
    if (reading_paused_) return;
    reading_paused_ = true;
    resume_when_dumps_have_room([this] {
        guarded([&] {
            if (ended_) return;
            reading_paused_ = false;
            // Outside relaying, only the flag is cleared.
            if (stage_ == Stage::relaying) take_turns(true, true);
        });
    });
}

void TcpLoopSession::start_delivering_last(bool client_gone) {
    stage_ = Stage::delivering_last;
    // A client that hung up leaves the up direction draining to the destination; a destination
    // that hung up leaves the down direction draining to the client.
    last_ = client_gone ? up_flow_.get() : down_flow_.get();
    last_to_ = client_gone ? &destination_side_ : &client_;
    // A hung-up socket stays ready for ever: it is read without waiting from now on.
    unwatch(client_gone ? client_ : destination_side_);
    deliver_last();
}

void TcpLoopSession::deliver_last() {
    // Bytes already read but not yet written go first; if some still do not fit, the session waits
    // for room.
    if (last_->pending()) {
        const Turn turn = last_->take_turn();
        if (turn == Turn::ended) return end(true);
        if (last_->pending()) return wait_for_room();
    }
    // The source is then read until it reports its end or has nothing, either of which ends the
    // session, or until the receiver has no room.
    for (;;) {
        const Turn turn = last_->take_turn();
        if (turn == Turn::ended || turn == Turn::empty) return end(true);
        if (turn == Turn::wants_write) return wait_for_room();
    }
}

void TcpLoopSession::wait_for_room() {
    // Only the receiving side is watched, and only for the room its direction waits for.
    set_interest(*last_to_, last_->waits().to);
    arm_stall_timer();
}

void TcpLoopSession::arm_stall_timer() {
    // Set from the oldest progress among the directions holding bytes: progress at 1 s and 3 s
    // with a 5 s wait fires it at 6 s.
    if (stall_timer_ != 0) return;
    auto since = DirectionFlow::Clock::time_point::max();
    for (const DirectionFlow* flow : timed_flows()) {
        if (flow != nullptr && flow->pending()) since = std::min(since, flow->last_progress());
    }
    if (since == DirectionFlow::Clock::time_point::max()) return;
    const auto wait = std::chrono::microseconds(state_.timings.write_wait_us);
    stall_timer_ = loop_.add_timer(since + wait, [this] {
        stall_timer_ = 0;
        guarded([&] {
            for (const DirectionFlow* flow : timed_flows()) {
                // Any timed direction stalled for the write wait ends the session; otherwise the
                // timer is set again from the current progress.
                if (flow != nullptr && flow->stalled(state_.timings.write_wait_us))
                    return end(true);
            }
            arm_stall_timer();
        });
    });
}

std::array<const DirectionFlow*, 2> TcpLoopSession::timed_flows() const {
    // The null second entry is skipped by both loops in arm_stall_timer.
    if (stage_ == Stage::delivering_last) return {last_, nullptr};
    return {up_flow_.get(), down_flow_.get()};
}

}  // namespace zk
