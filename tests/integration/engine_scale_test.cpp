// zelkorad under load: thousands of relayed TCP sessions and UDP clients at once. Every one must
// be relayed, while the daemon's threads stay few and its descriptors return when the sessions
// end. Everything goes to 127.0.0.1; the only processes signalled are the ones started here.

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "support/child_process.h"
#include "support/epoll_echo_server.h"
#include "support/loopback.h"
#include "support/loopback_server.h"
#include "support/mapping_builder.h"
#include "support/open_descriptors.h"
#include "tool_peers.h"

namespace zk {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::EpollEchoServer;
using test::ScopedFd;
using test::TempDir;

// Sanitized daemons pay far more per thread and per byte: the loads shrink there, the bounds on
// threads do not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLoadDivisor = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kLoadDivisor = 8;
#else
constexpr int kLoadDivisor = 1;
#endif
#else
constexpr int kLoadDivisor = 1;
#endif

constexpr int kRelaySessions = 8000 / kLoadDivisor;
constexpr int kStoppedSessions = 5000 / kLoadDivisor;
constexpr int kUdpClients = 2000 / kLoadDivisor;
constexpr int kTlsSessions = 1000 / kLoadDivisor;

// The daemon and this process each hold two descriptors per relayed session.
constexpr rlim_t kDescriptorLimit = 20000;
constexpr long kMostDaemonThreads = 32;
// What a daemon may keep after its sessions end: pooled pipes and the like, far below one per
// session.
constexpr int kDescriptorSlack = 128;
// Connections opened, or datagrams sent, before waiting for them.
constexpr int kBatch = 64;
constexpr int kUdpRounds = 8;      // sends of a datagram that gets no answer
constexpr auto kLoadLimit = 120s;  // for each phase on a loaded, sanitized machine

// The `Threads:` figure of /proc/PID/status, or -1.
long thread_count(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "Threads:") {
            status >> value;
            return value;
        }
    }
    return -1;
}

// Lines of `text` that hold `part` and end with `suffix` (newline excluded): event-log lines
// start with their time stamp.
int count_lines(const std::string& text, const std::string& part, const std::string& suffix) {
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.find(part) != std::string_view::npos && line.ends_with(suffix)) ++count;
        start = end + 1;
    }
    return count;
}

// The bytes session `index` sends and expects back: distinct for every session.
std::string pattern(int index) {
    char text[16];
    std::snprintf(text, sizeof text, "<%07d>", index);
    return text;
}

// `count` connections to 127.0.0.1:port, opened a batch at a time with non-blocking connects so
// the listener's backlog never drops one. Stops short at the first failure or at `limit`.
std::vector<ScopedFd> open_connections(int port, int count, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const sockaddr_in to = test::loopback_address("127.0.0.1", port);
    std::vector<ScopedFd> open;
    while (static_cast<int>(open.size()) < count && std::chrono::steady_clock::now() < end) {
        std::vector<ScopedFd> batch;
        std::vector<pollfd> waits;
        for (int i = 0; i < std::min(kBatch, count - static_cast<int>(open.size())); ++i) {
            ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (fd.get() < 0) return open;
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
                errno != EINPROGRESS) {
                return open;
            }
            waits.push_back({fd.get(), POLLOUT, 0});
            batch.push_back(std::move(fd));
        }
        std::size_t pending = waits.size();
        while (pending > 0 && std::chrono::steady_clock::now() < end) {
            if (::poll(waits.data(), waits.size(), 100) < 0) return open;
            for (std::size_t i = 0; i < waits.size(); ++i) {
                if (waits[i].fd < 0 || waits[i].revents == 0) continue;
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(waits[i].fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) return open;
                waits[i].fd = -1;  // poll skips it from now on
                --pending;
            }
        }
        if (pending > 0) return open;
        for (ScopedFd& fd : batch)
            open.push_back(std::move(fd));
    }
    return open;
}

// Sends every connection its pattern and reads it back; returns how many came back intact.
int echo_on_each(const std::vector<ScopedFd>& connections, std::chrono::seconds limit) {
    ScopedFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    std::vector<std::string> received(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, connections[i].get(), &e);
        test::send_text(connections[i].get(), pattern(static_cast<int>(i)));
    }
    int intact = 0;
    std::size_t waiting = connections.size();
    const auto end = std::chrono::steady_clock::now() + limit;
    epoll_event events[256];
    while (waiting > 0 && std::chrono::steady_clock::now() < end) {
        const int n = ::epoll_wait(epoll.get(), events, 256, 100);
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[k].data.u64;
            const std::string expected = pattern(static_cast<int>(i));
            char buffer[64];
            const ssize_t got = ::recv(connections[i].get(), buffer,
                                       expected.size() - received[i].size(), MSG_DONTWAIT);
            if (got < 0 && errno == EAGAIN) continue;
            if (got > 0) received[i].append(buffer, static_cast<std::size_t>(got));
            if (got > 0 && received[i].size() < expected.size()) continue;
            if (received[i] == expected) ++intact;
            ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, connections[i].get(), nullptr);
            --waiting;
        }
    }
    return intact;
}

class EngineScale : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_tool("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max < kDescriptorLimit) {
            GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max << ", below the "
                         << kDescriptorLimit << " these loads need";
        }
        limit.rlim_cur = limit.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        std::filesystem::create_directory(home_.dir() + "log");
    }

    // Starts zelkorad with `mappings` started automatically and, when `web_port` is not 0, the
    // web interface without credentials; true once every mapping shows "running".
    bool start_daemon(std::vector<PortMapping> mappings, int web_port = 0) {
        for (PortMapping& m : mappings)
            m.auto_start = "Y";
        AppSettings settings{};
        settings.auto_startup = "0";
        settings.monitor_router = "0";
        settings.use_ie_setting = "0";
        settings.voice_notify = "0";
        settings.web_listen_port = std::to_string(web_port);
        settings.protect = "0";
        settings.enable_web = web_port != 0 ? "1" : "0";
        settings.top_window = "0";
        test::write_file(home_.file(kConfigFileName), configuration_text(settings, mappings, {}));
        const std::string limit =
            "--nofile=" + std::to_string(kDescriptorLimit) + ":" + std::to_string(kDescriptorLimit);
        daemon_.emplace(std::vector<std::string>{"prlimit", limit, ZELKORAD, "--home", home_.dir()},
                        output_.dir());
        const auto shows_running = [&](const PortMapping& m) {
            const std::string out = daemon_->out();
            const std::size_t at = out.find("mapping [" + m.name.str() + "] ");
            return at != std::string::npos && out.find(", running", at) < out.find('\n', at);
        };
        const bool running = test::wait_for(
            [&] { return std::all_of(mappings.begin(), mappings.end(), shows_running); }, 60s);
        pid_ = daemon_->pid();  // prlimit runs zelkorad in its own place
        if (!running || pid_ == 0) {
            ADD_FAILURE() << "zelkorad did not start its mappings: " << daemon_->out()
                          << daemon_->err();
            return false;
        }
        return web_port == 0 ||
               test::wait_for([&] { return test::local_port_listening(web_port); }, 30s);
    }

    std::string event_log() const { return test::read_file(home_.file("log/zk-gate.log")); }

    // A page of the web interface fetched with curl, or "" when curl failed.
    std::string web_page(int web_port, const std::string& query) {
        ChildProcess curl({"curl", "-s", "--max-time", "60",
                           "http://127.0.0.1:" + std::to_string(web_port) + "/?" + query},
                          output_.dir(), "curl");
        return curl.wait(90s) == 0 ? curl.out() : "";
    }

    TempDir home_;
    TempDir output_;
    std::optional<ChildProcess> daemon_;
    pid_t pid_ = 0;
};

TEST_F(EngineScale, EightThousandSessionsRelayWithinTwentyThousandDescriptors) {
    EpollEchoServer echo(SOCK_STREAM);
    const int port = test::free_port();
    ASSERT_TRUE(start_daemon({test::relay_mapping("TCP", "load", port, "127.0.0.1", echo.port())}));
    const int idle_descriptors = test::settled_descriptors(std::to_string(pid_));

    std::vector<ScopedFd> clients = open_connections(port, kRelaySessions, kLoadLimit);
    ASSERT_EQ(static_cast<int>(clients.size()), kRelaySessions) << "connections opened";
    EXPECT_EQ(echo_on_each(clients, kLoadLimit), kRelaySessions) << "sessions relayed intact";
    EXPECT_LE(thread_count(pid_), kMostDaemonThreads)
        << "daemon threads with " << kRelaySessions << " sessions open";
    // Each session holds a client and a destination socket: the count after the close below
    // means something only because it was this high.
    EXPECT_GE(test::open_descriptors(std::to_string(pid_)), idle_descriptors + 2 * kRelaySessions)
        << "daemon descriptors with " << kRelaySessions << " sessions open";
    EXPECT_EQ(echo.connections(), kRelaySessions) << "destination connections while open";

    clients.clear();
    EXPECT_TRUE(test::wait_for(
        [&] {
            return test::open_descriptors(std::to_string(pid_)) <=
                   idle_descriptors + kDescriptorSlack;
        },
        kLoadLimit))
        << "the daemon holds " << test::open_descriptors(std::to_string(pid_))
        << " descriptors after the sessions "
        << "ended, " << idle_descriptors << " before they began";
    EXPECT_TRUE(test::wait_for([&] { return echo.connections() == 0; }, kLoadLimit))
        << echo.connections() << " destination connections are still open";
}

// Both ends of a TLS tunnel in one daemon, every session through both, and the client end
// keeping a protocol-debug log: handshakes, encrypted relays and dumps run on the loops as well,
// with no thread per session.
TEST_F(EngineScale, TlsTunnelSessionsRelayWithoutAThreadEach) {
    const test::TestCertificates& certs = test::test_certificates();
    ASSERT_FALSE(certs.first.certificate.empty()) << "openssl could not make a certificate";
    EpollEchoServer echo(SOCK_STREAM);
    const int server_port = test::free_port();
    const int client_port = test::free_port();
    PortMapping client_end = test::with_tls(
        test::relay_mapping("TCP", "tls-client", client_port, "127.0.0.1", server_port), "client",
        certs.second);
    client_end.enable_log = "1";
    client_end.log_file = home_.file("tunnel.log");
    ASSERT_TRUE(start_daemon({test::with_tls(test::relay_mapping("TCP", "tls-server", server_port,
                                                                 "127.0.0.1", echo.port()),
                                             "server", certs.first),
                              client_end}));

    std::vector<ScopedFd> clients = open_connections(client_port, kTlsSessions, kLoadLimit);
    ASSERT_EQ(static_cast<int>(clients.size()), kTlsSessions) << "connections opened";
    EXPECT_EQ(echo_on_each(clients, kLoadLimit), kTlsSessions) << "sessions relayed intact";
    EXPECT_LE(thread_count(pid_), kMostDaemonThreads)
        << "daemon threads with " << kTlsSessions << " tunnelled sessions open";
    EXPECT_EQ(echo.connections(), kTlsSessions) << "destination connections while open";
    clients.clear();
    EXPECT_TRUE(test::wait_for([&] { return echo.connections() == 0; }, kLoadLimit))
        << echo.connections() << " destination connections are still open";
    // Each session's pattern went out and came back in one chunk: two blocks.
    const std::string arrow = "]=====================>[";
    EXPECT_TRUE(test::wait_for(
        [&] {
            return count_lines(test::read_file(home_.file("tunnel.log")), arrow, "]") ==
                   2 * kTlsSessions;
        },
        kLoadLimit))
        << count_lines(test::read_file(home_.file("tunnel.log")), arrow, "]") << " dump blocks";
}

TEST_F(EngineScale, StopOfAMappingWithFiveThousandSessionsEndsThemAllAndLogsEachStop) {
    if (!test::have_tool("curl")) GTEST_SKIP() << "curl is not installed";
    EpollEchoServer echo(SOCK_STREAM);
    const int port = test::free_port();
    const int web_port = test::free_port();
    ASSERT_TRUE(start_daemon({test::relay_mapping("TCP", "busy", port, "127.0.0.1", echo.port())},
                             web_port));
    std::vector<ScopedFd> clients = open_connections(port, kStoppedSessions, kLoadLimit);
    ASSERT_EQ(static_cast<int>(clients.size()), kStoppedSessions) << "connections opened";
    // Every session relays before the stop, so each has reached its destination.
    ASSERT_EQ(echo_on_each(clients, kLoadLimit), kStoppedSessions) << "sessions relayed intact";

    const std::string browse = web_page(web_port, "action=browse");
    constexpr std::string_view kSessionField = "sessionid=";
    const std::size_t at = browse.find(kSessionField);
    ASSERT_NE(at, std::string::npos) << "the list page carries no session: " << browse;
    const std::size_t digits = at + kSessionField.size();
    const std::string session =
        browse.substr(digits, browse.find_first_not_of("0123456789", digits) - digits);
    const std::string reply = web_page(web_port, "action=stop&name=busy&sessionid=" + session);
    EXPECT_NE(reply.find("You have successfully stopped port mapping busy."), std::string::npos)
        << "the stop reply: " << reply;

    int ended = 0;
    const auto end = std::chrono::steady_clock::now() + kLoadLimit;
    for (const ScopedFd& client : clients) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (test::closed_by_peer(client.get(), static_cast<int>(std::max(left.count(), 0L)))) {
            ++ended;
        }
    }
    EXPECT_EQ(ended, kStoppedSessions) << "client connections that saw their end";

    const std::string session_line = "port mapping[busy],session of from [127.0.0.1:";
    test::wait_for(
        [&] { return count_lines(event_log(), session_line, "has stopped.") >= kStoppedSessions; },
        30s);
    const std::string log = event_log();
    EXPECT_EQ(count_lines(log, session_line, "has started."), kStoppedSessions)
        << "\"has started\" lines";
    EXPECT_EQ(count_lines(log, session_line, "has stopped."), kStoppedSessions)
        << "\"has stopped\" lines";
}

TEST_F(EngineScale, TwoThousandUdpClientsAreAnswered) {
    EpollEchoServer echo(SOCK_DGRAM);
    const int port = test::free_port();
    ASSERT_TRUE(
        start_daemon({test::relay_mapping("UDP", "datagrams", port, "127.0.0.1", echo.port())}));

    std::vector<ScopedFd> clients;
    std::set<int> source_ports;
    ScopedFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    const sockaddr_in to = test::loopback_address("127.0.0.1", port);
    for (int i = 0; i < kUdpClients; ++i) {
        ScopedFd fd(test::bind_socket(SOCK_DGRAM, "127.0.0.1", 0));
        ASSERT_GT(fd.get(), 0) << "client " << i;
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
            << "client " << i;
        ASSERT_TRUE(source_ports.insert(test::local_port(fd.get())).second) << "client " << i;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = static_cast<uint64_t>(i);
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &e);
        clients.push_back(std::move(fd));
    }

    // Loopback drops datagrams when a receive buffer fills: clients send a batch at a time, and
    // the ones still unanswered after a round send again, a bounded number of rounds.
    std::vector<bool> answered(clients.size(), false);
    int answers = 0;
    const auto collect = [&](int wait_ms) {
        epoll_event events[256];
        const int n = ::epoll_wait(epoll.get(), events, 256, wait_ms);
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[k].data.u64;
            char buffer[64];
            const ssize_t got = ::recv(clients[i].get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0 && !answered[i] &&
                std::string(buffer, static_cast<std::size_t>(got)) ==
                    pattern(static_cast<int>(i))) {
                answered[i] = true;
                ++answers;
            }
        }
    };
    const auto end = std::chrono::steady_clock::now() + kLoadLimit;
    for (int round = 0;
         round < kUdpRounds && answers < kUdpClients && std::chrono::steady_clock::now() < end;
         ++round) {
        for (int i = 0; i < kUdpClients; ++i) {
            if (!answered[i]) test::send_text(clients[i].get(), pattern(i));
            if (i % kBatch == kBatch - 1) collect(10);
        }
        const auto round_end = std::chrono::steady_clock::now() + 3s;
        while (answers < kUdpClients && std::chrono::steady_clock::now() < round_end)
            collect(100);
    }
    EXPECT_EQ(answers, kUdpClients) << "clients whose datagram came back";
    EXPECT_LE(thread_count(pid_), kMostDaemonThreads)
        << "daemon threads with " << kUdpClients << " UDP clients";
}

}  // namespace
}  // namespace zk
