/*
 * Builds an OpenSSL source/sink BIO that keeps a socket descriptor in its data pointer and moves
 * bytes with send() and recv(), then hands one such BIO to a new SSL object for both directions.
 * The BIO_METHOD is made lazily once, make_socket_bio stamps each BIO with its descriptor, and
 * make_socket_ssl ties that BIO to the SSL. Interrupted or would-block calls set retry flags, so
 * OpenSSL reports WANT_READ or WANT_WRITE instead of a failure.
 */
#include "engine/ssl_socket_bio.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace zk {
namespace {

int descriptor(BIO* bio) {
    // The descriptor travels as a pointer-sized integer; make_socket_bio stores it the same way,
    // so the two casts must stay paired.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool try_again(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int socket_write(BIO* bio, const char* data, size_t len, size_t* written) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(descriptor(bio), data, len, MSG_NOSIGNAL);
    if (n < 0) {
        if (try_again(errno)) BIO_set_retry_write(bio);
        // Any other errno leaves no retry flag, so OpenSSL treats the write as failed.
        return 0;
    }
    *written = static_cast<size_t>(n);
    return 1;
}

int socket_read(BIO* bio, char* buffer, size_t len, size_t* read) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(descriptor(bio), buffer, len, 0);
    if (n < 0) {
        if (try_again(errno)) BIO_set_retry_read(bio);
        return 0;
    }
    if (n == 0) return 0;  // the peer's orderly close: no retry
    *read = static_cast<size_t>(n);
    return 1;
}

long socket_ctrl(BIO*, int command, long, void*) {
    // Flush succeeds because send() keeps nothing buffered here; every other control command
    // answers 0.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_create(BIO* bio) {
    // With no destroy method set, freeing the BIO never closes the descriptor.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socket_method() {
    // Made once and kept for the life of the process: BIOs made from it may live as long.
    static BIO_METHOD* const method = [] {
        // A null result stays null for the life of the process, and make_socket_bio then returns
        // null each time.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zk socket");
        if (m != nullptr) {
            BIO_meth_set_write_ex(m, socket_write);
            BIO_meth_set_read_ex(m, socket_read);
            BIO_meth_set_ctrl(m, socket_ctrl);
            BIO_meth_set_create(m, socket_create);
        }
        return m;
    }();
    return method;
}

}  // namespace

BIO* make_socket_bio(int fd) {
    const BIO_METHOD* method = socket_method();
    if (method == nullptr) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return bio;
}

SSL* make_socket_ssl(SSL_CTX* ctx, int fd) {
    // Clearing the thread's error queue before and after a failed build keeps stale entries from
    // misleading a later SSL_get_error on this thread.
    ERR_clear_error();
    SSL* ssl = SSL_new(ctx);
    BIO* bio = ssl != nullptr ? make_socket_bio(fd) : nullptr;
    if (bio == nullptr) {
        // SSL_free accepts null, which covers the case where SSL_new itself failed.
        SSL_free(ssl);
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_bio(ssl, bio, bio);  // one reference, owned by the SSL object now
    return ssl;
}

}  // namespace zk
