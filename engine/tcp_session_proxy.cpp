// A TCP session as an HTTP proxy: its client's request head, the host it names looked up off
// the loop, and the head or the tunnel reply on its way, under the write wait.

#include "core/host_name.h"
#include "engine/tcp_session_machine.h"
#include "net/host_lookup.h"

namespace zk {

void TcpLoopSession::begin_proxy() {
    // Counted as an attempt already, so connect_failed's increment reaches 2 on the first failure
    // and ends the session instead of resolving again.
    attempts_ = 1;
    if (copy_->upstream_proxy_enabled && state_.use_system_proxy.load()) {
        destination_.ip = copy_->upstream_proxy_host;
        destination_.port = copy_->upstream_proxy_port;
        // No head is kept on this path, so destination_ready goes straight to relaying once
        // connected.
        return connect();
    }
    head_.emplace(*client_stream_);
    stage_ = Stage::reading_request;
    read_request();
}

void TcpLoopSession::read_request() {
    const ProxyHead::Need need = head_->read_request();
    // The write-wait timer starts on the first call even before any byte arrives, so a client that
    // sends nothing is ended too; afterwards only new bytes move the progress time.
    if (head_->progressed() || setup_timer_ == 0) note_setup_progress();
    if (need == ProxyHead::Need::failed) return end(true);
    if (need == ProxyHead::Need::client_bytes) return set_interest(client_, kIn);
    look_up();
}

void TcpLoopSession::look_up() {
    const ProxyRequest& request = head_->request();
    destination_.port = std::to_string(request.port);
    if (!names_a_host(request.host, LetterAt::last)) {
        destination_.ip = request.host;
        return connect();
    }
    stage_ = Stage::looking_up;
    set_interest(client_, EPOLLRDHUP);
    run_off_loop([resolver = state_.resolver, host = request.host] {
        // The job always reports found, so resolved() connects to whatever address_or_text returns
        // and never takes its not-found branch for this look-up.
        return std::pair{true, address_or_text(resolver, host, LetterAt::last)};
    });
}

void TcpLoopSession::advance_head() {
    const ProxyHead::Need need = head_->advance(*destination_stream_);
    if (head_->progressed()) note_setup_progress();
    switch (need) {
        case ProxyHead::Need::failed: return end(true);
        // The head is dropped before the flows start, and the flows read through the same streams.
        case ProxyHead::Need::nothing: head_.reset(); return start_relaying();
        case ProxyHead::Need::client_bytes: return wait_during_head(kIn, 0);
        case ProxyHead::Need::destination_room: return wait_during_head(0, kOut);
        case ProxyHead::Need::client_room: return wait_during_head(kOut, 0);
    }
}

void TcpLoopSession::wait_during_head(std::uint32_t client, std::uint32_t destination) {
    set_interest(client_, client);
    // A destination that hung up is never watched again here, since its hang-up would keep being
    // reported.
    if (!destination_hung_up_) set_interest(destination_side_, destination);
}

void TcpLoopSession::head_side_gone(bool client) {
    if (client) return end(true);
    destination_hung_up_ = true;
    unwatch(destination_side_);
    // The head goes on without it, so what the destination sent can still reach the client.
    advance_head();
}

void TcpLoopSession::note_setup_progress() {
    setup_progress_ = EventLoop::Clock::now();
    arm_setup_timer();
}

void TcpLoopSession::arm_setup_timer() {
    // One timer at a time: progress only moves setup_progress_. With a 5 s wait and progress at 3
    // s, the timer fires at 5 s, finds 2 s elapsed and is set again for 8 s.
    if (setup_timer_ != 0) return;
    const auto wait = std::chrono::microseconds(state_.timings.write_wait_us);
    setup_timer_ = loop_.add_timer(setup_progress_ + wait, [this, wait] {
        setup_timer_ = 0;
        guarded([&] {
            // In the look-up and connect stages the timer lapses without being set again; the next
            // progress note arms it anew.
            if (stage_ != Stage::reading_request && stage_ != Stage::sending_head) return;
            if (EventLoop::Clock::now() - setup_progress_ >= wait) return end(true);
            arm_setup_timer();
        });
    });
}

}  // namespace zk
