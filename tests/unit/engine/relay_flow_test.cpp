// A direction between two plain sockets, driven by hand as its loop would drive it: a small
// message that waits for room keeps its bytes while other directions of the same thread read
// theirs, and a busy stream arrives whole through the pipe.

#include "engine/relay_flow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/random_bytes.h"

namespace zk {
namespace {

using test::random_bytes;

// Both ends of a local stream connection, closed at the end.
struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        near = fds[0];
        far = fds[1];
    }
    ~Pair() {
        ::close(near);
        ::close(far);
    }
    int near = -1;
    int far = -1;
};

// What `fd` holds now, read without waiting.
std::string drain(int fd) {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Fills `fd`'s way to its peer until it takes nothing more; returns how much went.
std::size_t fill_up(int fd) {
    const std::string block(4096, 'x');
    std::size_t sent = 0;
    for (ssize_t n; (n = ::send(fd, block.data(), block.size(), MSG_DONTWAIT)) > 0;)
        sent += static_cast<std::size_t>(n);
    return sent;
}

// A direction from `source.far` (written by the test at `source.near`) to `destination.near`
// (read by the test at `destination.far`).
struct Direction {
    Direction(Pair& source, Pair& destination)
        : flow{source.far, destination.near, [this](std::size_t n) { counted += n; }, nullptr},
          relay(flow, kRelayCopyChunk, true) {}
    PlainFlow flow;
    RelayFlow relay;
    std::size_t counted = 0;
};

TEST(RelayFlow, SmallMessageWaitingForRoomKeepsItsBytesWhileOthersOnTheThreadRead) {
    Pair a_in, a_out, b_in, b_out;
    Direction a(a_in, a_out);
    Direction b(b_in, b_out);

    // The way out of `a` takes nothing more, so its message waits.
    const std::size_t filler = fill_up(a_out.near);
    const std::string message = random_bytes(3000, 1);
    ASSERT_EQ(::send(a_in.near, message.data(), message.size(), 0), 3000);
    ASSERT_EQ(a.relay.take_turn(), Turn::wants_write);
    ASSERT_TRUE(a.relay.pending());

    // Another direction of the same thread reads a larger message of its own meanwhile.
    const std::string other = random_bytes(12000, 2);
    ASSERT_EQ(::send(b_in.near, other.data(), other.size(), 0), 12000);
    EXPECT_EQ(b.relay.take_turn(), Turn::wants_read);
    EXPECT_EQ(drain(b_out.far), other);

    std::string got = drain(a_out.far);
    for (int turns = 0; a.relay.pending() && turns < 1000; ++turns) {
        ASSERT_NE(a.relay.take_turn(), Turn::ended);
        got += drain(a_out.far);
    }
    ASSERT_EQ(got.size(), filler + message.size());
    EXPECT_EQ(got.substr(filler), message);
    EXPECT_EQ(a.counted, message.size());
    EXPECT_EQ(b.counted, other.size());
}

TEST(RelayFlow, BusyStreamArrivesWholeAndAnEndedSourceEndsTheDirection) {
    Pair in, out;
    Direction d(in, out);
    const std::string stream = random_bytes(3 << 20, 3);
    std::size_t sent = 0;
    std::string got;
    for (int turns = 0; got.size() < stream.size() && turns < 100000; ++turns) {
        if (sent < stream.size()) {
            const ssize_t n =
                ::send(in.near, stream.data() + sent,
                       std::min<std::size_t>(256 << 10, stream.size() - sent), MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        ASSERT_NE(d.relay.take_turn(), Turn::ended);
        got += drain(out.far);
    }
    EXPECT_TRUE(got == stream) << got.size() << " of " << stream.size() << " bytes";
    EXPECT_EQ(d.counted, stream.size());
    ::shutdown(in.near, SHUT_WR);
    EXPECT_EQ(d.relay.take_turn(), Turn::ended);
}

}  // namespace
}  // namespace zk
