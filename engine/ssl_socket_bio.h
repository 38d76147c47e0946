#pragma once
// An OpenSSL BIO over a socket descriptor that sends with MSG_NOSIGNAL: OpenSSL's own socket BIO
// writes with write(), which raises SIGPIPE when the peer has gone. Internal to the engine.

typedef struct bio_st BIO;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace zk {

// A BIO over `fd` that never closes it; null when OpenSSL cannot make one. Would-block results
// set the BIO's retry flags, so SSL calls on a non-blocking socket report WANT_READ/WANT_WRITE.
BIO* make_socket_bio(int fd);

// A TLS connection of `ctx` over `fd` through such a BIO; null when OpenSSL cannot make one.
// The caller frees it with SSL_free; `fd` stays the caller's to close.
SSL* make_socket_ssl(SSL_CTX* ctx, int fd);

}  // namespace zk
