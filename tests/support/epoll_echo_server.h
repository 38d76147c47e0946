#pragma once
// An echo server on 127.0.0.1 for load tests: one thread and one epoll set serve every TCP
// connection (or every UDP peer), so thousands of peers cost descriptors, not threads.
// Messages are expected to be small: a TCP reply that does not fit the socket buffer at once
// ends that connection, which the test then sees as a missing echo.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <unordered_set>

#include "support/loopback_server.h"

namespace zk::test {

class EpollEchoServer {
public:
    // `type`: SOCK_STREAM or SOCK_DGRAM, bound to a port of the kernel's choice.
    explicit EpollEchoServer(int type)
        : type_(type),
          listen_fd_(bind_socket(type, "127.0.0.1", 0)),
          stop_(::eventfd(0, EFD_CLOEXEC)),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (type_ == SOCK_STREAM) ::listen(listen_fd_, 4096);
        watch(stop_);
        watch(listen_fd_);
        port_ = local_port(listen_fd_);
        thread_ = std::thread([this] { serve(); });
    }

    // Closes every connection it still holds.
    ~EpollEchoServer() {
        const uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(epoll_);
        ::close(stop_);
        ::close(listen_fd_);
    }

    EpollEchoServer(const EpollEchoServer&) = delete;
    EpollEchoServer& operator=(const EpollEchoServer&) = delete;

    int port() const { return port_; }
    // TCP connections open right now.
    int connections() const { return connections_.load(); }

private:
    void watch(int fd) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }

    void drop(int fd) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        --connections_;
    }

    // Runs on the server's own thread until the destructor signals `stop_`.
    void serve() {
        epoll_event events[256];
        char buffer[2048];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 256, -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == stop_) return close_all();
                if (fd == listen_fd_ && type_ == SOCK_DGRAM) {
                    sockaddr_in from{};
                    socklen_t size = sizeof from;
                    const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                                   reinterpret_cast<sockaddr*>(&from), &size);
                    if (got > 0) {
                        ::sendto(fd, buffer, static_cast<std::size_t>(got), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), size);
                    }
                } else if (fd == listen_fd_) {
                    const int accepted =
                        ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (accepted < 0) continue;
                    ++connections_;
                    open_.insert(accepted);
                    watch(accepted);
                } else {
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got <= 0 || ::send(fd, buffer, static_cast<std::size_t>(got),
                                           MSG_NOSIGNAL | MSG_DONTWAIT) != got) {
                        open_.erase(fd);
                        drop(fd);
                    }
                }
            }
        }
    }

    void close_all() {
        for (int fd : open_)
            drop(fd);
        open_.clear();
    }

    int type_;
    int listen_fd_;
    int stop_;
    int epoll_;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::unordered_set<int> open_;  // accepted connections; touched only by the server's thread
    std::thread thread_;
};

}  // namespace zk::test
