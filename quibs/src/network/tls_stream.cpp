/*
 * Builds a verifying TLS client context and turns the library's read, write and shutdown results
 * into one small convention for callers. Reads and writes empty the thread's error queue, make the
 * library call, then let Outcome sort the result into bytes, closed, retry or failure.
 */
#include "network/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Quibs::Network {

ssl_ctx_st* NewTlsClientContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        return nullptr;
    }
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

void ShutdownTls(ssl_st* tls) {
    if (tls == nullptr) {
        return;
    }
    ERR_clear_error();
    (void)SSL_shutdown(tls);
    ERR_clear_error();
}

namespace {

// Maps the result of SSL_read or SSL_write.
int Outcome(ssl_st* tls, int result, bool* wouldBlock) {
    *wouldBlock = false;
    // Only a result of 0 or less needs SSL_get_error, which also looks at the thread's error
    // queue; that is why callers clear it beforehand.
    if (result > 0) {
        return result;
    }
    switch (SSL_get_error(tls, result)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            *wouldBlock = true;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;  // close notification
        case SSL_ERROR_SYSCALL:
            // End of stream without a close notification counts as a close; an error does not.
            return ERR_peek_error() == 0 && result == 0 ? 0 : -1;
        default:
            return -1;
    }
}

}  // namespace

int WriteTls(ssl_st* tls, const uint8_t* bytes, int count, bool* wouldBlock) {
    ERR_clear_error();
    return Outcome(tls, SSL_write(tls, bytes, count), wouldBlock);
}

int ReadTls(ssl_st* tls, uint8_t* buffer, int capacity, bool* wouldBlock) {
    ERR_clear_error();
    const int result = SSL_read(tls, buffer, capacity);
    // Caught before Outcome, whose default branch would report this end of stream as -1, a
    // failure, instead of 0.
    if (result <= 0 && SSL_get_error(tls, result) == SSL_ERROR_SSL &&
        ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        *wouldBlock = false;
        return 0;  // the peer ended the stream without a close notification
    }
    return Outcome(tls, result, wouldBlock);
}

// Matters before waiting on the socket: reading 4096 bytes of a 16384-byte record leaves 12288
// here, and the socket may never turn readable for them.
bool TlsHasPending(ssl_st* tls) { return tls != nullptr && SSL_pending(tls) > 0; }

}  // namespace Quibs::Network
