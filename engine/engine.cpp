/*
 * Carries out the Engine's public operations on one EngineState shared with every thread it
 * starts, and counts those threads. start_mapping checks every listen port before anything starts,
 * then gives each port a ListenerCopy sharing one MappingRun, listing the copy in `running` before
 * its thread is spawned. stop_mapping posts a name under running_lock that the copies poll through
 * stop_requested, holds it for stop_hold, zeroes and reports the session count, then withdraws it;
 * stop_serial keeps stops one at a time. The destructor waits, with a bound, for the counted
 * threads before stopping the resolver pool and then the loops.
 */
#include "engine/engine.h"

#include <algorithm>
#include <new>
#include <thread>

#include "engine/engine_state.h"
#include "net/brellix_socket.h"
#include "net/thread_start.h"

namespace zk {

// shutting_down counts as a request for every name; otherwise only an exact match of the posted
// name counts, read under running_lock so the flag and the name are seen together.
bool EngineState::stop_requested(std::string_view name) const {
    if (shutting_down.load()) return true;
    std::lock_guard guard(running_lock);
    return stop_posted && stop_name == name;
}

// The count rises before the thread exists, so wait_for_threads cannot see zero while a thread is
// about to start; when starting fails or throws bad_alloc, thread_ended takes the count back and
// wakes a waiter if it was the last.
bool EngineState::spawn(std::function<void()> body) {
    threads.fetch_add(1);
    // Holds the state, so the count can drop before the last line of this thread has run.
    auto counted = [self = shared_from_this(), body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the thread held goes before the count says it has ended
        self->thread_ended();
    };
    try {
        if (start_thread(std::move(counted))) return true;
    } catch (const std::bad_alloc&) {  // no memory for the task: no thread either
    }
    thread_ended();
    return false;
}

void EngineState::thread_ended() {
    // fetch_sub returns the old value, so only the thread that takes the count from 1 to 0
    // notifies.
    if (threads.fetch_sub(1) != 1) return;
    // Taken so the notification cannot fall between a waiter's check and its wait.
    std::lock_guard guard(threads_lock);
    threads_done.notify_all();
}

bool EngineState::wait_for_threads(std::chrono::milliseconds limit) {
    std::unique_lock guard(threads_lock);
    // The predicate is checked again on each wake-up; false when `limit` passes with threads still
    // counted.
    return threads_done.wait_for(guard, limit, [this] { return threads.load() == 0; });
}

// Clamps at 0: with count 0 and delta -1 it stores 0, not -1, which matters once stop_mapping has
// zeroed the count while sessions still end. compare_exchange_weak reloads `count` when it fails,
// even spuriously, so the loop retries with the fresh value.
void count_session(MappingRun& run, int delta) {
    int count = run.session_count.load();
    while (!run.session_count.compare_exchange_weak(count, std::max(0, count + delta))) {
    }
}

// An empty resolver or thread starter falls back to resolve_host and start_detached_thread.
Engine::Engine(std::string program_dir, EngineEvents& events, EngineTimings timings,
               Resolver resolver, ThreadStarter start_thread)
    : state_(std::make_shared<EngineState>(
          std::move(program_dir), events, timings, resolver ? std::move(resolver) : resolve_host,
          start_thread ? std::move(start_thread) : start_detached_thread)) {}

Engine::~Engine() {
    state_->shutting_down = true;
    const EngineTimings& t = state_->timings;
    // With the default timings this waits at most 1000 + 3000 + 5000 = 9000 ms, then goes on even
    // if threads remain.
    state_->wait_for_threads(t.idle_step + t.teardown_pause + std::chrono::seconds(5));
    // Look-ups come back through the loops, so the pool ends first.
    state_->resolver_pool.stop();
    state_->loops.stop();
}

void Engine::set_voice_notify(bool on) {
    state_->voice_notify = on;
}

void Engine::set_use_system_proxy(bool on) {
    state_->use_system_proxy = on;
}

void Engine::set_environment(EnvironmentLookup environment) {
    std::lock_guard guard(state_->environment_lock);
    state_->environment = std::move(environment);
}

StartResult Engine::start_mapping(const PortMapping& entry, int table_index) {
    const std::vector<int> ports = listen_ports(entry);
    // An empty port list is refused too, and every port is checked before any copy starts.
    const bool all_ports = !ports.empty() && std::all_of(ports.begin(), ports.end(), [](int p) {
        return p >= 1 && p <= 65535;
    });
    // Port 0 would listen on a port the kernel picks and report success.
    if (!all_ports) return {0, "listen on port " + listen_port_text(entry) + " error!"};

    auto run = std::make_shared<MappingRun>(entry.name.str());
    if (entry.enable_log != "0") {
        // A log file that cannot be opened leaves the mapping running without its dump.
        auto stream = std::make_shared<DumpStream>();
        if (stream->open(entry.log_file.str())) run->log_stream = std::move(stream);
    }
    // For listen_port_type "0" each copy keeps the mapping as it is; otherwise it gets its own
    // listen port and, unless destination_port_type is "0", the destination port that
    // destination_port_for derives from that port.
    const bool single = entry.listen_port_type == "0";
    StartResult result;
    for (const int port : ports) {
        auto copy = std::make_shared<ListenerCopy>(entry, table_index, run);
        copy->listen_port = port;
        if (!single) {
            copy->mapping.listen_port = std::to_string(port);
            if (entry.destination_port_type != "0") {
                copy->mapping.destination_port = std::to_string(destination_port_for(entry, port));
            }
        }
        {
            // Listed before its thread starts, so running_copies and the stop request see it at
            // once; a failed spawn erases it again.
            std::lock_guard guard(state_->running_lock);
            state_->running.push_back(copy);
        }
        auto state = state_;
        if (!state_->spawn([state, copy] { mapping_listener_main(state, copy); })) {
            std::lock_guard guard(state_->running_lock);
            std::erase(state_->running, copy);
            result.error = "cannot start port mapping[" + run->name + "]: no thread for port " +
                           std::to_string(port) + "!";
            break;  // later ports would fail alike
        }
        ++result.copies_started;
    }
    return result;
}

void Engine::stop_mapping(const PortMapping& entry, int table_index) {
    std::lock_guard serial(state_->stop_serial);
    const std::string name = entry.name.str();
    {
        std::lock_guard guard(state_->running_lock);
        state_->stop_name = name;
        state_->stop_posted = true;
    }
    // The request stays posted for stop_hold, longer than a listener's idle_step between checks
    // with the default timings.
    std::this_thread::sleep_for(state_->timings.stop_hold);
    state_->events.on_mapping_status(table_index, name, "stop");
    {
        std::lock_guard guard(state_->running_lock);
        for (const auto& copy : state_->running) {
            // Every copy of the mapping shares one run, so this zeroes the mapping's count once
            // per matching copy.
            if (copy->run->name == name) copy->run->session_count = 0;
        }
    }
    state_->events.on_session_count(name, 0);
    std::lock_guard guard(state_->running_lock);
    state_->stop_posted = false;
    state_->stop_name.clear();
}

void Engine::end_listeners() {
    state_->shutting_down = true;
}

bool Engine::stop_requested(std::string_view name) const {
    return state_->stop_requested(name);
}

int Engine::running_copies() const {
    std::lock_guard guard(state_->running_lock);
    return static_cast<int>(state_->running.size());
}

std::vector<SessionView> Engine::sessions() const {
    std::vector<std::shared_ptr<ListenerCopy>> copies;
    {
        std::lock_guard guard(state_->running_lock);
        // The list is copied so running_lock is not held while each copy's sessions_lock is taken;
        // the byte counters are read one at a time, not as one snapshot.
        copies = state_->running;
    }
    std::vector<SessionView> views;
    for (const auto& copy : copies) {
        std::lock_guard guard(copy->sessions_lock);
        for (const auto& s : copy->sessions) {
            views.push_back({copy->run->name, s->client_address, s->client_port,
                             s->incoming_bytes.load(), s->outgoing_bytes.load()});
        }
    }
    return views;
}

}  // namespace zk
