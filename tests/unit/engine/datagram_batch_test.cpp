// Datagrams sent in runs arrive one by one, each whole and in order, whether the run could be
// segmented (small, of one size, to one address) or not, and when the kernel refuses to segment
// it; a batch taken from a socket gives each datagram with its sender.

#include "engine/datagram_batch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zk {
namespace {

int bound_udp_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
}

sockaddr_in address_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

// Every datagram waiting on `fd`, each as one string.
std::vector<std::string> received(int fd) {
    std::vector<std::string> out;
    char buffer[65536];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) break;
        out.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The datagrams as messages for send_datagrams, to `to` (null: the connected peer).
struct Messages {
    Messages(const std::vector<std::string>& datagrams, sockaddr_in* to)
        : vectors(datagrams.size()), messages(datagrams.size()) {
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            vectors[i] = {const_cast<char*>(datagrams[i].data()), datagrams[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            if (to != nullptr) {
                messages[i].msg_hdr.msg_name = to;
                messages[i].msg_hdr.msg_namelen = sizeof *to;
            }
        }
    }
    std::vector<iovec> vectors;
    std::vector<mmsghdr> messages;
};

TEST(SendDatagrams, EachArrivesWholeAndInOrder) {
    std::vector<std::string> datagrams;
    for (int i = 0; i < 70; ++i)  // a run longer than one segmented send takes
        datagrams.push_back(std::string(64, static_cast<char>('a' + i % 26)));
    datagrams.push_back("short end of the run");
    for (int i = 0; i < 3; ++i)  // a new run after the short one
        datagrams.push_back(std::string(64, static_cast<char>('A' + i)));
    datagrams.push_back(std::string(1500, 'L'));  // too large to segment
    datagrams.push_back(std::string(1500, 'M'));
    for (int i = 0; i < 5; ++i)  // varied sizes
        datagrams.push_back(std::string(100 + i * 37, static_cast<char>('0' + i)));
    datagrams.push_back(std::string(300, 'x'));
    datagrams.push_back(std::string(300, 'y'));

    const int receiver = bound_udp_socket();
    sockaddr_in to = address_of(receiver);
    struct Case {
        const char* name;
        bool connected;
        bool segmenting_refused;  // no checksums: the kernel refuses a segmented send
    };
    for (const Case& c :
         {Case{"connected socket", true, false}, Case{"address per message", false, false},
          Case{"segmented send refused", true, true}}) {
        SCOPED_TRACE(c.name);
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (c.connected) {
            ASSERT_EQ(::connect(sender, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        }
        const int no_checksums = 1;
        if (c.segmenting_refused) {
            ASSERT_EQ(
                ::setsockopt(sender, SOL_SOCKET, SO_NO_CHECK, &no_checksums, sizeof no_checksums),
                0);
        }
        Messages m(datagrams, c.connected ? nullptr : &to);
        send_datagrams(sender, m.messages.data(), static_cast<unsigned>(datagrams.size()),
                       1'000'000);
        EXPECT_EQ(received(receiver), datagrams);
        ::close(sender);
    }
    ::close(receiver);
}

TEST(DatagramBatch, TakesWhatWaitsWithEachSenderUpToTheAskedCount) {
    const int receiver = bound_udp_socket();
    const int sender = bound_udp_socket();
    const sockaddr_in to = address_of(receiver);
    for (const std::string text : {"one", "", "three"}) {
        ASSERT_EQ(::sendto(sender, text.data(), text.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(text.size()));
    }
    DatagramBatch batch;
    pollfd p{receiver, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    ASSERT_EQ(batch.receive(receiver, 2), 2);
    EXPECT_EQ(std::string(batch.data(0), batch.size(0)), "one");
    EXPECT_EQ(batch.size(1), 0u);
    EXPECT_EQ(batch.sender(0).sin_port, address_of(sender).sin_port);
    ASSERT_EQ(batch.receive(receiver), 1);
    EXPECT_EQ(std::string(batch.data(0), batch.size(0)), "three");
    EXPECT_EQ(batch.receive(receiver), 0) << "none waiting";
    ::close(sender);
    ::close(receiver);
}

}  // namespace
}  // namespace zk
