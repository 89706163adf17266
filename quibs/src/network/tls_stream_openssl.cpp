/*
 * Implements the engine's TLS calls with OpenSSL, from library start-up to closing a connection. A
 * context made here yields a session tied to one host, which is attached to a connected socket,
 * stepped through the handshake until Done, and then read and written. Failures leave their
 * details in the calling thread's error queue, so the text must be taken on that same thread
 * before another call clears it.
 */
#include "network/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace Quibs::Network {

void InitialiseTlsLibrary() {
    // The library carries out each of these options at most once per process, so calling this
    // again does no harm.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ENGINE_ALL_BUILTIN, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
}

std::string TakeTlsErrorText() {
    // Removes one error per call, so a caller that wants them all repeats until the text comes
    // back empty.
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return std::string();
    }
    // A buffer of our own: the library's shared one would be overwritten by other threads.
    char message[256] = {};
    ERR_error_string_n(code, message, sizeof(message));
    return std::string(message);
}

void FreeTls(ssl_st* tls) { SSL_free(tls); }

void FreeTlsContext(ssl_ctx_st* context) { SSL_CTX_free(context); }

ssl_st* NewTlsSession(ssl_ctx_st* context, const char* host, bool isAddress) {
    ERR_clear_error();
    SSL* tls = SSL_new(context);
    if (tls == nullptr) {
        return nullptr;
    }
    bool named = false;
    // Chain verification alone accepts a valid certificate issued to anyone; tying the session to
    // its host is what ties the certificate to this peer. A session that cannot be tied is
    // therefore freed, not returned.
    if (isAddress) {
        // No server name for an address; the certificate must be issued for that address.
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host) == 1;
    } else {
        std::string serverName(host);
        // Certificates carry names without the root dot, so "example.com." is sent and checked as
        // "example.com".
        while (!serverName.empty() && serverName.back() == '.') {
            serverName.pop_back();
        }
        named = SSL_set_tlsext_host_name(tls, serverName.c_str()) == 1 && SSL_set1_host(tls, serverName.c_str()) == 1;
    }
    if (!named) {
        SSL_free(tls);
        return nullptr;
    }
    return tls;
}

bool AttachTlsSocket(ssl_st* tls, Platform::SocketHandle socket) {
    // The library does not take ownership of the descriptor: FreeTls leaves the socket open, and
    // its owner still has to close it.
    return SSL_set_fd(tls, static_cast<int>(socket)) == 1;
}

TlsHandshake StepTlsHandshake(ssl_st* tls) {
    ERR_clear_error();
    const int result = SSL_connect(tls);
    switch (SSL_get_error(tls, result)) {
        case SSL_ERROR_NONE:
            return TlsHandshake::Done;
        case SSL_ERROR_WANT_READ:
            return TlsHandshake::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsHandshake::WantWrite;
        // A rejected certificate also lands here, because SSL_VERIFY_PEER makes SSL_connect itself
        // fail.
        default:
            return TlsHandshake::Failed;
    }
}

ssl_ctx_st* NewTlsClientContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        return nullptr;
    }
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // Without SSL_VERIFY_PEER a client would carry on with an unverified server. The null callback
    // leaves the library's verdict as it is.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

void ShutdownTls(ssl_st* tls) {
    if (tls == nullptr) {
        return;
    }
    // SSL_shutdown is called once and the peer's answer is not awaited. The second clear keeps its
    // errors from being taken for those of a later call on this thread.
    ERR_clear_error();
    (void)SSL_shutdown(tls);
    ERR_clear_error();
}

namespace {

// Maps the result of SSL_read or SSL_write.
int Outcome(ssl_st* tls, int result, bool* wouldBlock) {
    *wouldBlock = false;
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
    // After a would-block, the library by default expects the retry to pass the same buffer and
    // count.
    return Outcome(tls, SSL_write(tls, bytes, count), wouldBlock);
}

int ReadTls(ssl_st* tls, uint8_t* buffer, int capacity, bool* wouldBlock) {
    ERR_clear_error();
    const int result = SSL_read(tls, buffer, capacity);
    if (result <= 0 && SSL_get_error(tls, result) == SSL_ERROR_SSL &&
        ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        *wouldBlock = false;
        return 0;  // the peer ended the stream without a close notification
    }
    return Outcome(tls, result, wouldBlock);
}

bool TlsHasPending(ssl_st* tls) { return tls != nullptr && SSL_pending(tls) > 0; }

}  // namespace Quibs::Network
