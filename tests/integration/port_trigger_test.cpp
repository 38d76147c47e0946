// Port triggers with real sockets on loopback: one thread per port, the kept-open TCP connection,
// empty datagrams, stop requests, address look-up, and the app model's trigger commands.

#include <chrono>
#include <map>
#include <mutex>

#include "app/app_model.h"
#include "core/config_file.h"
#include "net/brellix_socket.h"
#include "relay_fixture.h"
#include "support/recording_sink.h"
#include "support/silent_alert.h"
#include "trigger/port_trigger_run.h"

namespace zk {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Default limits except for a 50 ms end_pause. Every runner and the model in these tests take
// their limits from here, and PortRangeDecidesTheThreads also lowers max_ports on top.
TriggerLimits fast_trigger_limits() {
    TriggerLimits t;
    t.end_pause = 50ms;
    return t;
}

// Each entry starts in status "stop" with auto_start "N", so the model leaves it alone unless a
// test sets "Y". Ports and frequence are passed as text, which lets rows feed non-numeric or
// out-of-range values.
PortTrigger trigger(const std::string& name, const char* protocol, const std::string& address,
                    const std::string& first, const std::string& last, const char* frequence) {
    PortTrigger t{};
    t.name = name;
    t.status = "stop";
    t.auto_start = "N";
    t.protocol = protocol;
    t.trigger_address = address;
    t.trigger_port = first;
    t.trigger_port_end = last;
    t.frequence = frequence;
    return t;
}

// First and last port are the same, so the range holds one port and the runner starts one thread
// for it.
PortTrigger trigger_to(const std::string& name, const char* protocol, int port,
                       const char* frequence = "20") {
    return trigger(name, protocol, "127.0.0.1", std::to_string(port), std::to_string(port),
                   frequence);
}

std::string trigger_line(const char* verb, const std::string& name, const std::string& address,
                         int port) {
    return std::string(verb) + " port triggering[" + name + "], trigger address is " + address +
           ", trigger port is " + std::to_string(port) + "\n";
}

// Searching again from at + 1 also counts overlapping matches: "aa" occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Waits for `wanted` empty datagrams on `fd`; returns how many came within the limit.
int receive_empty(int fd, int wanted, std::chrono::milliseconds limit = 5s) {
    // The deadline is fixed once, so the whole wait stays within `limit` however many datagrams
    // arrive.
    const auto end = std::chrono::steady_clock::now() + limit;
    int got = 0;
    while (got < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // Stops at the deadline, or when poll times out or fails. The poll timeout is whatever is
        // left of the limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[64];
        // Only zero-length datagrams count. Non-empty ones are read and discarded, and a failing
        // recv (-1) is not counted.
        if (::recv(fd, buffer, sizeof buffer, 0) == 0) ++got;
    }
    return got;
}

// Drops the datagrams already queued on `fd`.
void drain(int fd) {
    char buffer[64];
    // A non-blocking recv returns -1 once the queue is empty, which ends the loop. Empty datagrams
    // return 0 and are dropped too. The 10000 bound ends the loop even if a sender keeps the queue
    // full.
    for (int i = 0; i < 10000 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0; ++i) {
    }
}

// A datagram socket on 127.0.0.1:port (0: the kernel's choice).
struct UdpPeer {
    // If the port is taken, fd is not a valid descriptor. Callers check fd before relying on it.
    explicit UdpPeer(int port = 0) : fd(bind_socket(SOCK_DGRAM, "127.0.0.1", port)) {}
    ~UdpPeer() { ::close(fd); }
    // Reads the port actually bound, so with port 0 it reports the kernel's choice.
    int port() const { return local_port(fd); }
    const int fd;
};

// What a runner reports, for tests to wait on.
class StatusReports {
public:
    // The callback captures this, so this object must outlive every runner given the sink. The
    // lock is there because the runner's threads call it.
    TriggerStatusReport sink() {
        return [this](std::string_view name, std::string_view status) {
            std::lock_guard guard(lock_);
            // last_ keeps only the latest status per name, while count_ counts every report. The
            // count lets tests check that a stop is reported exactly once.
            last_[std::string(name)] = status;
            ++count_[std::string(name)];
        };
    }
    std::string status(const std::string& name) const {
        std::lock_guard guard(lock_);
        const auto it = last_.find(name);
        // An unknown name gives "", so wait_stopped keeps waiting instead of matching.
        return it == last_.end() ? "" : it->second;
    }
    int reports(const std::string& name) const {
        std::lock_guard guard(lock_);
        const auto it = count_.find(name);
        return it == count_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> last_;
    std::map<std::string, int> count_;
};

class PortTriggers : public RelayTest {
protected:
    int lines(const std::string& line) const { return occurrences(event_log(), line); }
    bool wait_stopped(const std::string& name) {
        // Waits until the last status reported for `name` is "stop".
        return wait_for([&] { return reports.status(name) == "stop"; });
    }
    StatusReports reports;
};

TEST_F(PortTriggers, RangeOfThreePortsRunsAThreadPerPortUntilStopped) {
    const int base = free_port_run(3);
    // One receiver on each port of the range, so every thread's empty datagrams can be counted
    // separately.
    const UdpPeer peers[] = {UdpPeer(base), UdpPeer(base + 1), UdpPeer(base + 2)};
    PortTrigger entry =
        trigger("range", "UDP", "127.0.0.1", std::to_string(base), std::to_string(base + 2), "20");
    TriggerRunner runner(reports.sink(), fast_trigger_limits());

    // start_trigger returns the number of threads, one per port from base to base + 2, and marks
    // the entry "running".
    EXPECT_EQ(runner.start_trigger(entry), 3);
    EXPECT_EQ(entry.status.view(), "running");
    EXPECT_EQ(runner.running_threads("range"), 3);
    for (const UdpPeer& peer : peers) {
        ASSERT_GT(peer.fd, 0) << "port " << peer.port() << " taken";
        // Three empty datagrams per port show that each thread repeats its pass rather than
        // sending once.
        EXPECT_EQ(receive_empty(peer.fd, 3), 3) << "port " << peer.port();
        EXPECT_TRUE(wait_log(trigger_line("start", "range", "127.0.0.1", peer.port())));
    }

    EXPECT_TRUE(runner.stop_trigger("range"));
    ASSERT_TRUE(wait_stopped("range"));
    // Without a name, running_threads counts the threads of every trigger.
    EXPECT_EQ(runner.running_threads(), 0) << "stop is reported once the last thread ended";
    // One report in all, which is the stop. It is made once for the whole trigger, not once per
    // thread, and the start is not reported through the sink.
    EXPECT_EQ(reports.reports("range"), 1);
    for (int port = base; port <= base + 2; ++port) {
        EXPECT_EQ(lines(trigger_line("start", "range", "127.0.0.1", port)), 1) << port;
        EXPECT_EQ(lines(trigger_line("stop", "range", "127.0.0.1", port)), 1) << port;
    }
    EXPECT_FALSE(runner.stop_trigger("range")) << "nothing of it runs any more";
}

TEST_F(PortTriggers, TcpConnectionIsKeptOpenAndReopenedWhenThePeerDropsIt) {
    // One port for both kinds: every empty datagram marks a pass whose TCP step succeeded.
    const int port = free_port();
    UdpPeer passes(port);
    std::atomic<bool> drop_first{false};
    std::atomic<int> accepted{0};
    // The first connection is held until drop_first is set; then the handler returns and the
    // server closes it. Later connections stay open until read_some gives up after 10000 ms.
    LoopbackServer server("127.0.0.1", port, [&](int fd) {
        if (accepted++ == 0) {
            wait_for([&] { return drop_first.load(); });
            return;  // the server shuts the connection down
        }
        read_some(fd, 1, 10000);  // held until the trigger or the server ends it
    });
    TriggerRunner runner(reports.sink(), fast_trigger_limits());
    PortTrigger entry = trigger_to("keep", "TCP+UDP", port);
    ASSERT_EQ(runner.start_trigger(entry), 1);

    ASSERT_EQ(receive_empty(passes.fd, 5), 5);
    EXPECT_EQ(server.connections(), 1) << "one connection kept over five passes";

    drop_first = true;
    EXPECT_TRUE(wait_for([&] { return server.connections() == 2; })) << "reopened";
    // Drops what is queued, so the next five datagrams can only come from passes over the reopened
    // connection.
    drain(passes.fd);  // passes of the dropped connection
    EXPECT_EQ(receive_empty(passes.fd, 5), 5);
    EXPECT_EQ(server.connections(), 2);

    EXPECT_TRUE(runner.stop_trigger("keep"));
    EXPECT_TRUE(wait_stopped("keep"));
    EXPECT_EQ(lines(trigger_line("stop", "keep", "127.0.0.1", port)), 1);
}

TEST_F(PortTriggers, StopsOfTwoTriggersAtOnceEndBothWithoutWaitingOutThePause) {
    UdpPeer slow_peer, busy_peer;
    TriggerRunner runner(reports.sink(), fast_trigger_limits());
    // A frequence of 600000 sets the ten-minute pause; "0" lets the busy trigger pass with no
    // pause at all.
    PortTrigger slow = trigger_to("slow", "UDP", slow_peer.port(), "600000");
    PortTrigger busy = trigger_to("busy", "UDP", busy_peer.port(), "0");
    ASSERT_EQ(runner.start_trigger(slow), 1);
    ASSERT_EQ(runner.start_trigger(busy), 1);
    ASSERT_EQ(receive_empty(slow_peer.fd, 1), 1);  // its first pass; the pause follows
    ASSERT_EQ(receive_empty(busy_peer.fd, 50), 50) << "a frequence of 0 passes without pause";

    EXPECT_TRUE(runner.stop_trigger("slow"));
    // The two stop requests come back to back, while the slow trigger sits in its pause and the
    // busy one loops.
    EXPECT_TRUE(runner.stop_trigger("busy"));
    EXPECT_TRUE(wait_stopped("slow")) << "the ten-minute pause ends at the stop request";
    EXPECT_TRUE(wait_stopped("busy")) << "the second request did not replace the first";
    EXPECT_EQ(runner.running_threads(), 0);
}

TEST_F(PortTriggers, PortRangeDecidesTheThreads) {
    struct Row {
        const char* first;
        const char* last;
        int threads;
    };
    TriggerLimits limits = fast_trigger_limits();
    // With at most 8 ports per trigger, the huge range row is cut to 8 threads.
    limits.max_ports = 8;
    const Row rows[] = {
        {"6002", "6000", 0},              // end below start
        {"0", "0", 0},                    // port 0 is no port
        {"abc", "", 0},                   // not numbers
        {"65530", "70000", 6},            // cut at the last port
        {"60000", "999999999", 8},        // a huge range is capped
        {"2147483647", "2147483647", 0},  // no overflow past the largest number
    };
    TriggerRunner runner(reports.sink(), limits);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.first) + " to " + row.last);
        // A distinct name per row, so one row's trigger never answers for another's.
        const std::string name = std::string("range ") + row.first;
        // No protocol: the threads send nothing and wait out their long pause.
        PortTrigger entry = trigger(name, "", "127.0.0.1", row.first, row.last, "600000");
        EXPECT_EQ(runner.start_trigger(entry), row.threads);
        // The entry is marked "running" even when no thread starts.
        EXPECT_EQ(entry.status.view(), "running");
        EXPECT_EQ(runner.running_threads(name), row.threads);
        // Stopping returns true only if the trigger has threads to stop.
        EXPECT_EQ(runner.stop_trigger(name), row.threads > 0);
        if (row.threads > 0) {
            EXPECT_TRUE(wait_stopped(name));
            EXPECT_EQ(runner.running_threads(), 0);
        }
    }
}

TEST_F(PortTriggers, OnlyAddressesStartingWithALetterAreLookedUp) {
    struct Row {
        const char* address;
        bool looked_up;
    };
    const Row rows[] = {{"localhost", true}, {"127.0.0.1", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        std::mutex lock;
        std::vector<std::string> looked_up;
        // Records each name asked for, then does the real look-up. The lock is needed because the
        // runner's thread calls this.
        Resolver recording = [&](const char* name, std::string& address) {
            std::lock_guard guard(lock);
            looked_up.emplace_back(name);
            return resolve_host(name, address);
        };
        UdpPeer peer;
        TriggerRunner runner(reports.sink(), fast_trigger_limits(), recording);
        PortTrigger entry = trigger(row.address, "UDP", row.address, std::to_string(peer.port()),
                                    std::to_string(peer.port()), "20");
        ASSERT_EQ(runner.start_trigger(entry), 1);
        EXPECT_EQ(receive_empty(peer.fd, 2), 2) << "sent to 127.0.0.1";
        // The log shows the address as entered, not the one the look-up returned.
        EXPECT_TRUE(wait_log(trigger_line("start", row.address, row.address, peer.port())))
            << "the address as entered";
        // Held while reading looked_up, since the runner's thread may still be writing to it.
        std::lock_guard guard(lock);
        EXPECT_EQ(looked_up, row.looked_up ? std::vector<std::string>{row.address}
                                           : std::vector<std::string>{});
    }
}

TEST_F(PortTriggers, ModelStartsAutomaticTriggersAndItsCommandsStopAndStartThem) {
    UdpPeer peer;
    PortTrigger automatic = trigger_to("auto", "UDP", peer.port());
    automatic.auto_start = "Y";
    // Its range 6002 to 6000 holds no port, yet auto_start "Y" still asks the model to start it.
    PortTrigger empty = trigger("empty", "UDP", "127.0.0.1", "6002", "6000", "20");
    empty.auto_start = "Y";
    const PortTrigger manual = trigger_to("manual", "UDP", peer.port());
    // Saved in the order auto, manual, empty, which gives the snapshot indexes 0, 1 and 2 used
    // below.
    ASSERT_EQ(
        save_configuration(home.file("config.xml"), AppSettings{}, {}, {automatic, manual, empty}),
        0);
    RecordingSink sink;
    SilentAlert alert;
    // The model reads config.xml from the home directory and starts the triggers marked "Y" in
    // start_up.
    AppModel model(home.dir(), sink, alert, fast_timings(), fast_trigger_limits());
    model.start_up();
    const auto status = [&](std::size_t i) { return model.snapshot().triggers.at(i).status.str(); };
    EXPECT_EQ(status(0), "running");
    EXPECT_EQ(status(1), "stop");
    EXPECT_EQ(status(2), "running") << "started, though no port lies in its range";
    EXPECT_EQ(receive_empty(peer.fd, 2), 2);

    // Both commands return a message when they refuse and nothing when they succeed.
    EXPECT_EQ(model.start_trigger("auto").value_or(""), "the port trigger is running already");
    EXPECT_EQ(model.stop_trigger("nobody").value_or(""), "no such port trigger");
    EXPECT_FALSE(model.stop_trigger("auto").has_value());
    EXPECT_TRUE(wait_for([&] { return status(0) == "stop"; }));
    EXPECT_FALSE(model.stop_trigger("empty").has_value());
    // With no thread to wait for, the status turns "stop" before stop_trigger returns.
    EXPECT_EQ(status(2), "stop") << "no thread: stopped at once";

    EXPECT_FALSE(model.start_trigger("manual").has_value());
    EXPECT_EQ(status(1), "running");
    EXPECT_TRUE(wait_log(trigger_line("start", "manual", "127.0.0.1", peer.port())));
    // None of the commands above sent a message to the sink.
    EXPECT_TRUE(sink.messages().empty());
}  // the model ends with "manual" still running: its threads end with it

}  // namespace
}  // namespace zk
