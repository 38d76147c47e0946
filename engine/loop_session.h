#pragma once
// What every session living on an event loop shares: the records it holds, the rule that an
// exception ends that session alone, and how it lets go at its end. Internal to the engine; loop
// thread only, except start_on_loop (any thread).

#include <exception>
#include <memory>
#include <string_view>

#include "engine/engine_state.h"
#include "engine/listener_common.h"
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

    // Runs a step; an exception (no memory, most likely) ends this session only.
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

    // The session is finished (finish_session): once its dump blocks are written, so its "has
    // stopped" line comes after them.
    void let_go(bool release) {
        alive_.reset();
        auto gone = [session = session_, copy = copy_] { finish_session(*copy, session); };
        if (dumping()) {
            state_.dumps.after_written(std::move(gone));
        } else {
            gone();
        }
        if (release) loop_.release(*this);
    }

    // True when the mapping keeps a protocol-debug log of what its sessions relay.
    bool dumping() const { return copy_->mapping.enable_log != "0"; }

    // Queues the dump block of `n` relayed bytes; false when the queue is full: the session
    // stops reading until resume_when_dumps_have_room calls it back.
    bool dump(std::string_view from, std::string_view to, const char* data, std::size_t n) {
        return state_.dumps.push(copy_->run->log_stream, from, to, data, n);
    }

    // A callable for any thread: calling it with `args` runs `step(args...)` on the session's
    // loop, unless the session has let go by then. How work finished elsewhere comes back.
    template <typename Step>
    auto back_on_loop(Step step) {
        return [loop = &loop_, alive = std::weak_ptr<char>(alive_), step](auto... args) {
            loop->post([alive, step, args...] {
                if (!alive.expired()) step(args...);
            });
        };
    }

    // Runs `resume` on the loop, while the session lives, once the dump queue has room.
    template <typename Resume>
    void resume_when_dumps_have_room(Resume resume) {
        state_.dumps.when_room(back_on_loop(std::move(resume)));
    }

    EventLoop& loop_;
    EngineState& state_;
    const std::shared_ptr<ListenerCopy> copy_;
    const std::shared_ptr<SessionInfo> session_;
    // Work finished off the loop (look-ups, dump room) comes back only while it lives: until
    // the session lets go.
    std::shared_ptr<char> alive_ = std::make_shared<char>();

public:
    // On `loop`'s own thread: makes the `Session` record, which the loop then owns, and begins
    // it. From then on the loop holds the session's count in on_loop until the record lets go;
    // a record that cannot be made ends the session at once.
    template <typename Session>
    static void start_here(EventLoop& loop, EngineState& state,
                           const std::shared_ptr<ListenerCopy>& copy,
                           const std::shared_ptr<SessionInfo>& session) {
        std::unique_ptr<Session> owned;
        try {
            owned = std::make_unique<Session>(loop, state, copy, session);
        } catch (const std::exception& e) {  // no memory for the record: the session ends
            end_failed_session(*copy, *session, e.what());
            finish_session(*copy, session);
            return;
        }
        Session& resident = *owned;
        try {
            loop.adopt(std::move(owned));
        } catch (const std::exception& e) {  // the record ends the session as it goes
            end_failed_session(*copy, *session, e.what());
            return;
        }
        resident.begin();
    }

    // Any thread. Hands `session` to `loop`, where start_here runs; false when the loop would
    // not take it (nothing ran then).
    template <typename Session>
    static bool start_on(EventLoop& loop, EngineState& state,
                         const std::shared_ptr<ListenerCopy>& copy,
                         const std::shared_ptr<SessionInfo>& session) {
        return loop.post(
            [&loop, &state, copy, session] { start_here<Session>(loop, state, copy, session); });
    }

    // Any thread. Hands `session` to the next loop in turn; false when none would take it.
    template <typename Session>
    static bool start_on_loop(EngineState& state, const std::shared_ptr<ListenerCopy>& copy,
                              const std::shared_ptr<SessionInfo>& session) {
        EventLoop* loop = state.loops.next();
        return loop != nullptr && start_on<Session>(*loop, state, copy, session);
    }
};

}  // namespace zk
