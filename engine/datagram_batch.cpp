#include "engine/datagram_batch.h"

#include <netinet/udp.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "net/brellix_socket.h"

namespace zk {
namespace {

constexpr std::size_t kSlotsSize = DatagramBatch::kCapacity * DatagramBatch::kDatagramSize;

bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Small datagrams in a row of one size leave in one segmented send (UDP GSO): one trip down the
// network stack for many datagrams, each arriving as it was sent. Small enough for any path's
// MTU; at most what the kernel takes in one send.
constexpr std::size_t kMostSegmentSize = 1200;
constexpr unsigned kMostSegments = 64;
constexpr std::size_t kMostSegmentedBytes = 60000;

std::size_t length_of(const mmsghdr& message) {
    return message.msg_hdr.msg_iov[0].iov_len;
}

// How many messages from `from` on go in one segmented send: to one address, of one size (the
// last one may be shorter); 1 when they cannot be segmented.
unsigned segment_run(const mmsghdr* messages, unsigned from, unsigned count) {
    const std::size_t size = length_of(messages[from]);
    if (size == 0 || size > kMostSegmentSize) return 1;
    unsigned run = 1;
    std::size_t total = size;
    while (from + run < count && run < kMostSegments) {
        const msghdr& next_message = messages[from + run].msg_hdr;
        const std::size_t next = length_of(messages[from + run]);
        if (next_message.msg_name != messages[from].msg_hdr.msg_name || next == 0 || next > size ||
            total + next > kMostSegmentedBytes) {
            break;
        }
        total += next;
        ++run;
        if (next < size) break;  // a shorter one ends the run
    }
    return run;
}

// Sends `run` (> 1) datagrams of one size (the last may be shorter) in one call; `run` when
// they went, -1 (errno) when not.
int send_segmented(int sock, const mmsghdr* messages, unsigned run) {
    iovec vectors[kMostSegments];
    for (unsigned i = 0; i < run; ++i)
        vectors[i] = messages[i].msg_hdr.msg_iov[0];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr message{};
    message.msg_name = messages[0].msg_hdr.msg_name;
    message.msg_namelen = messages[0].msg_hdr.msg_namelen;
    message.msg_iov = vectors;
    message.msg_iovlen = run;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* segment = CMSG_FIRSTHDR(&message);
    segment->cmsg_level = SOL_UDP;
    segment->cmsg_type = UDP_SEGMENT;
    segment->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(length_of(messages[0]));
    std::memcpy(CMSG_DATA(segment), &size, sizeof size);
    return ::sendmsg(sock, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ? -1 : static_cast<int>(run);
}

}  // namespace

DatagramBatch::DatagramBatch() {
    // Mapped, not allocated: a megabyte per listener would otherwise be resident from the start
    // although small datagrams touch only the first page of each slot.
    void* mapped =
        ::mmap(nullptr, kSlotsSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    slots_ = static_cast<char*>(mapped);
    for (unsigned i = 0; i < kCapacity; ++i) {
        vectors_[i] = {slots_ + i * kDatagramSize, kDatagramSize};
    }
}

DatagramBatch::~DatagramBatch() {
    ::munmap(slots_, kSlotsSize);
}

int DatagramBatch::receive(int sock, unsigned most) {
    for (unsigned i = 0; i < most; ++i) {
        messages_[i] = {};
        messages_[i].msg_hdr.msg_name = &senders_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof senders_[i];
        messages_[i].msg_hdr.msg_iov = &vectors_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int got = ::recvmmsg(sock, messages_, most, MSG_DONTWAIT, nullptr);
        if (got >= 0) return got;
        if (would_block()) return 0;
        if (errno != EINTR) return -1;
    }
}

void send_datagrams(int sock, mmsghdr* messages, unsigned count, std::int64_t wait_us) {
    bool segmenting = true;  // until the way out refuses a segmented send
    unsigned done = 0;
    while (done < count) {
        const unsigned run = segmenting ? segment_run(messages, done, count) : 1;
        int sent = 0;
        if (run > 1) {
            sent = send_segmented(sock, messages + done, run);
            if (sent < 0 && !would_block() && errno != EINTR) {
                segmenting = false;  // the way out cannot segment: the rest go one by one
                continue;
            }
        } else {
            // Up to where the next run that can be segmented begins.
            unsigned end = done + 1;
            while (end < count && (!segmenting || segment_run(messages, end, count) == 1))
                ++end;
            sent = ::sendmmsg(sock, messages + done, end - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (sent > 0) {
            done += static_cast<unsigned>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && would_block()) {
            if (wait_us == 0 || brellix_socket_wait(sock, 0, wait_us) != kSocketDone) return;
        } else {
            ++done;  // refused (an ICMP error from an earlier datagram, say): this one is lost
        }
    }
}

void DatagramRun::add(const char* data, std::size_t size) {
    vectors_[length_] = {const_cast<char*>(data), size};
    mmsghdr& message = messages_[length_];
    message = {};
    message.msg_hdr.msg_iov = &vectors_[length_];
    message.msg_hdr.msg_iovlen = 1;
    if (to_ != nullptr) {
        message.msg_hdr.msg_name = const_cast<sockaddr_in*>(to_);
        message.msg_hdr.msg_namelen = sizeof *to_;
    }
    bytes_ += size;
    ++length_;
}

void DatagramRun::send(int sock, std::int64_t wait_us) {
    send_datagrams(sock, messages_, length_, wait_us);
    length_ = 0;
    bytes_ = 0;
}

}  // namespace zk
