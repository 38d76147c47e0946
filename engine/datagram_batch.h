#pragma once
// Datagrams taken from a socket many at a time (recvmmsg), and runs of datagrams sent at once
// (sendmmsg, or one segmented send): under a flood the relay spends one system call, and often
// one trip down the network stack, on many datagrams instead of one on each. Internal to the
// engine.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace zk {

class DatagramBatch {
public:
    static constexpr unsigned kCapacity = 16;
    static constexpr std::size_t kDatagramSize = 65535;

    DatagramBatch();
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Takes the datagrams waiting on `sock` without blocking, at most `most` (1 to kCapacity):
    // their count, 0 when none is waiting, -1 on another failure (errno).
    int receive(int sock, unsigned most = kCapacity);

    const char* data(unsigned i) const { return slots_ + i * kDatagramSize; }
    std::size_t size(unsigned i) const { return messages_[i].msg_len; }
    const sockaddr_in& sender(unsigned i) const { return senders_[i]; }

private:
    char* slots_;  // kCapacity slots of kDatagramSize; pages are used only as datagrams need them
    iovec vectors_[kCapacity];
    mmsghdr messages_[kCapacity];
    sockaddr_in senders_[kCapacity];
};

// Sends `count` datagrams on `sock` (connected, or to each message's own address), each as it
// is: small ones of one size in a row to one address go in one segmented send where the kernel
// can. When the socket is full it waits up to `wait_us` for room (0: not at all), then drops
// what is left; a datagram the socket refuses is dropped alone.
void send_datagrams(int sock, mmsghdr* messages, unsigned count, std::int64_t wait_us);

// Up to a batch's worth of datagrams on their way on, read where they lie (nothing is copied),
// all to `to`, or to the peer of a connected socket when `to` is null.
class DatagramRun {
public:
    explicit DatagramRun(const sockaddr_in* to = nullptr) : to_(to) {}
    DatagramRun(const DatagramRun&) = delete;
    DatagramRun& operator=(const DatagramRun&) = delete;

    // `data` must stay where it is until send().
    void add(const char* data, std::size_t size);
    unsigned length() const { return length_; }
    std::size_t bytes() const { return bytes_; }

    // Sends the run as send_datagrams does, then starts an empty one.
    void send(int sock, std::int64_t wait_us);

private:
    const sockaddr_in* const to_;
    unsigned length_ = 0;
    std::size_t bytes_ = 0;
    iovec vectors_[DatagramBatch::kCapacity];
    mmsghdr messages_[DatagramBatch::kCapacity];
};

}  // namespace zk
