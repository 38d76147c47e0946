#pragma once
// One side of a TCP session on an event loop, as a byte stream that never waits: the plain
// socket, or a TLS connection over it. A call that cannot go on says which readiness of the
// socket it waits for, so the session watches for exactly that. Internal to the engine; loop
// thread only.

#include <cstddef>
#include <memory>
#include <string>

#include "engine/ssl_context.h"

typedef struct ssl_st SSL;

namespace zk {

// done: the call moved bytes (or completed); want_read / want_write: it waits for that readiness
// of the socket; closed: the peer ended the stream or the connection failed.
enum class IoStep { done, want_read, want_write, closed };

class LoopStream {
public:
    explicit LoopStream(int fd) : fd_(fd) {}
    virtual ~LoopStream() = default;
    LoopStream(const LoopStream&) = delete;
    LoopStream& operator=(const LoopStream&) = delete;

    int fd() const { return fd_; }

    // Reads up to `room` bytes into `buffer`; `got` holds the count when done.
    virtual IoStep read(char* buffer, std::size_t room, std::size_t& got) = 0;
    // Writes up to `len` bytes; `wrote` holds the count when done.
    virtual IoStep write(const char* data, std::size_t len, std::size_t& wrote) = 0;
    // True when bytes already read from the socket wait inside the stream (TLS records), which
    // no readiness of the socket will announce.
    virtual bool holds_read_bytes() const { return false; }
    // Tells the peer the stream ends on purpose, once and without waiting.
    virtual void close_notify() {}
    // True when the stream's bytes are the socket's own, so a reader may peek at them.
    virtual bool peekable() const { return false; }

private:
    const int fd_;
};

// The plain socket `fd` (not owned: the session record closes it).
class PlainLoopStream final : public LoopStream {
public:
    using LoopStream::LoopStream;
    IoStep read(char* buffer, std::size_t room, std::size_t& got) override;
    IoStep write(const char* data, std::size_t len, std::size_t& wrote) override;
    bool peekable() const override { return true; }
};

// A TLS connection of a context's role over the non-blocking socket `fd` (not owned).
class TlsLoopStream final : public LoopStream {
public:
    // Null when OpenSSL cannot make one.
    static std::unique_ptr<TlsLoopStream> create(const SslContext& context, int fd);

    struct Made;  // only create() makes streams
    TlsLoopStream(const Made&, SSL* ssl, int fd, SslRole role)
        : LoopStream(fd), ssl_(ssl), role_(role) {}
    ~TlsLoopStream() override;

    // Takes the handshake as far as the socket allows: done once it has completed. When it
    // fails for the peer's certificate, refusal() says why, e.g. "certificate verify failed
    // (unable to get local issuer certificate)".
    IoStep handshake();
    const std::string& refusal() const { return refusal_; }

    IoStep read(char* buffer, std::size_t room, std::size_t& got) override;
    IoStep write(const char* data, std::size_t len, std::size_t& wrote) override;
    bool holds_read_bytes() const override;
    // One try: a full socket buffer just means the peer misses the alert. Nothing before the
    // handshake completed or after the connection failed.
    void close_notify() override;

private:
    // Runs `operation` on the SSL object and turns its result into a step.
    template <typename Operation>
    IoStep call(Operation operation);

    SSL* const ssl_;
    const SslRole role_;
    bool usable_ = false;  // handshake done and no failure since
    bool closed_ = false;  // close alert sent
    std::string refusal_;
};

}  // namespace zk
