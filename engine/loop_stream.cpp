/*
 * Turns socket and OpenSSL calls into IoSteps for the loop: plain reads and writes retry on EINTR,
 * report a would-block as the readiness they wait for, and report any other failure as closed.
 * Every TLS call goes through call(), which empties the thread's OpenSSL error queue before the
 * call and after a failure, so sessions sharing the loop thread never read each other's errors.
 */
#include "engine/loop_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/ssl_socket_bio.h"

namespace zk {
namespace {

// What a failed socket call waits for: `want` when it would block, closed when it failed.
IoStep socket_step(IoStep want) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? want : IoStep::closed;
}

}  // namespace

IoStep PlainLoopStream::read(char* buffer, std::size_t room, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::recv(fd(), buffer, room, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoStep::done;
        }
        // recv returning 0 is the peer's orderly end of the stream.
        if (n == 0) return IoStep::closed;
        if (errno != EINTR) return socket_step(IoStep::want_read);
    }
}

IoStep PlainLoopStream::write(const char* data, std::size_t len, std::size_t& wrote) {
    for (;;) {
        const ssize_t n = ::send(fd(), data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        // A send of zero bytes (len 0) also counts as done, with wrote set to 0.
        if (n >= 0) {
            wrote = static_cast<std::size_t>(n);
            return IoStep::done;
        }
        if (errno != EINTR) return socket_step(IoStep::want_write);
    }
}

struct TlsLoopStream::Made {};

std::unique_ptr<TlsLoopStream> TlsLoopStream::create(const SslContext& context, int fd) {
    SSL* ssl = make_socket_ssl(context.get(), fd);
    if (ssl == nullptr) return nullptr;
    try {
        return std::make_unique<TlsLoopStream>(Made{}, ssl, fd, context.role());
    } catch (...) {
        SSL_free(ssl);  // the record that would have freed it was never made
        throw;
    }
}

TlsLoopStream::~TlsLoopStream() {
    SSL_free(ssl_);
}

template <typename Operation>
IoStep TlsLoopStream::call(Operation operation) {
    ERR_clear_error();  // SSL_get_error reads this thread's queue: start it empty
    const int result = operation();
    // SSL_read_ex and SSL_write_ex return 1 on success, and SSL_accept and SSL_connect return 1
    // once the handshake completes, so any positive result is done.
    if (result > 0) return IoStep::done;
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ) return IoStep::want_read;
    if (error == SSL_ERROR_WANT_WRITE) return IoStep::want_write;
    usable_ = false;    // no further alert may be sent after a failure
    ERR_clear_error();  // the loop serves other sessions: leave nothing behind
    return IoStep::closed;
}

IoStep TlsLoopStream::handshake() {
    return call([this] {
        const int result = role_ == SslRole::server ? SSL_accept(ssl_) : SSL_connect(ssl_);
        // Only a completed handshake makes the stream usable, which is what allows close_notify to
        // send its alert.
        if (result == 1) usable_ = true;
        if (result <= 0) refusal_ = certificate_refusal(ssl_);
        return result;
    });
}

IoStep TlsLoopStream::read(char* buffer, std::size_t room, std::size_t& got) {
    return call([&] { return SSL_read_ex(ssl_, buffer, room, &got); });
}

IoStep TlsLoopStream::write(const char* data, std::size_t len, std::size_t& wrote) {
    return call([&] { return SSL_write_ex(ssl_, data, len, &wrote); });
}

bool TlsLoopStream::holds_read_bytes() const {
    // SSL_has_pending is 1 when record bytes already taken from the socket wait in OpenSSL's
    // buffers.
    return SSL_has_pending(ssl_) == 1;
}

void TlsLoopStream::close_notify() {
    // No alert before the handshake, after a failure, or a second time: closed_ turns any later
    // call into a no-op.
    if (!usable_ || closed_) return;
    closed_ = true;
    ERR_clear_error();
    // The result is ignored: this is a single try that never waits for the peer's own close alert.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace zk
