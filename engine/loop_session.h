#pragma once
// What every session living on an event loop shares: the records it holds, the rule that an
// exception ends that session alone, and how it lets go at its end. Internal to the engine; loop
// thread only, except start_on_loop (listener thread).

#include <exception>
#include <memory>

#include "engine/engine_state.h"
#include "engine/session_lines.h"

namespace zk {

class LoopSession : public LoopResident {
protected:
    LoopSession(EventLoop& loop, EngineState& state, std::shared_ptr<ListenerCopy> copy,
                std::shared_ptr<SessionInfo> session)
        : loop_(loop), state_(state), copy_(std::move(copy)), session_(std::move(session)) {}

    // Ends the session once: its sockets shut down, then let_go. `release`: the loop drops
    // this record too (false while the loop itself is ending and destroys it).
    virtual void end(bool release) = 0;

    // Runs a step; an exception (no memory, most likely) ends this session only, as it would end
    // a session thread.
    template <typename Step>
    void guarded(Step&& step) noexcept {
        try {
            step();
        } catch (const std::exception& e) {
            end_failed_session(*copy_, *session_, e.what());
            end(true);
        } catch (...) {
            end_failed_session(*copy_, *session_, "unknown error");
            end(true);
        }
    }

    // The loop's count in live_threads goes, and the listener hears of it to reap the record.
    void let_go(bool release) {
        session_->live_threads.fetch_sub(1);
        copy_->wake_listener();
        if (release) loop_.release(*this);
    }

    EventLoop& loop_;
    EngineState& state_;
    const std::shared_ptr<ListenerCopy> copy_;
    const std::shared_ptr<SessionInfo> session_;

public:
    // Listener thread. Hands `session` to the next loop, where a `Session` record is made and
    // begun; false when no loop would take it (nothing ran then). From then on the loop counts
    // as the session's one thread in live_threads until the record lets go.
    template <typename Session>
    static bool start_on_loop(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                              const std::shared_ptr<SessionInfo>& session) {
        EventLoop* loop = state.loops.next();
        if (loop == nullptr) return false;
        return loop->post([loop, &state, copy, session] {
            std::unique_ptr<Session> owned;
            try {
                owned = std::make_unique<Session>(*loop, state, copy, session);
            } catch (const std::exception& e) {  // no memory for the record: the session ends
                end_failed_session(*copy, *session, e.what());
                session->live_threads.fetch_sub(1);
                copy->wake_listener();
                return;
            }
            Session& resident = *owned;
            try {
                loop->adopt(std::move(owned));
            } catch (const std::exception& e) {  // the record ends the session as it goes
                end_failed_session(*copy, *session, e.what());
                return;
            }
            resident.begin();
        });
    }
};

}  // namespace zk
