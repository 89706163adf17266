#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

// The TLS library's object types, declared here so that its headers stay out of the engine's.
struct ssl_st;
struct ssl_ctx_st;

// Every TLS-library call the engine makes: its initialisation at network start-up, the text of
// its queued errors, and the client's handshake and its reads and writes over a non-blocking
// socket. Two builds implement this header: tls_stream_openssl.cpp (OpenSSL) and
// tls_stream_none.cpp for a build without a TLS library, where no context can be made, so that
// a Tls connection ends as Failed, with a log line that says why.
//
// On an established connection: a call A call that cannot proceed until the socket is readable or writable again
// sets *wouldBlock and returns -1; any other failure returns -1 with *wouldBlock clear. Each call
// clears the calling thread's TLS error queue first, so a stale error is never taken for its own.
//
// Thread rule: one TLS object is used by one thread at a time (its owner serialises reads and
// writes); different objects may be used on different threads at once.

namespace Quibs::Network {

// Initialises the TLS library, in the order it wants. Results are not examined: a failure shows
// as a failing TLS call later, where it is reported. Any thread; called under the network
// start-up lock.
void InitialiseTlsLibrary();

// Takes the oldest error off the calling thread's TLS error queue and returns its text; empty
// when the queue is empty (or the error has no text).
std::string TakeTlsErrorText();

// Frees a TLS object or context (null is ignored).
void FreeTls(ssl_st* tls);
void FreeTlsContext(ssl_ctx_st* context);

// A new TLS object of context for a connection to host (narrow text): a dotted IPv4 address
// (isAddress) is checked against the certificate's addresses and sends no server name; a name
// is sent as the server name (without trailing dots) and checked against the certificate.
// nullptr on failure. The caller owns it (FreeTls).
ssl_st* NewTlsSession(ssl_ctx_st* context, const char* host, bool isAddress);

// Binds the TLS object to the connected socket. False on failure.
bool AttachTlsSocket(ssl_st* tls, Platform::SocketHandle socket);

// One step of the client handshake.
enum class TlsHandshake {
    Done,       // established
    WantRead,   // call again when the socket is readable
    WantWrite,  // call again when the socket is writable
    Failed,     // a handshake error or a certificate that does not verify
};
TlsHandshake StepTlsHandshake(ssl_st* tls);

// A new TLS client context that verifies servers against the system's default trust store
// (SSL_CTX_set_default_verify_paths, which honours SSL_CERT_FILE and SSL_CERT_DIR) and rejects a
// server whose certificate does not verify. nullptr on failure. The caller frees it with
// SSL_CTX_free.
ssl_ctx_st* NewTlsClientContext();

// Sends a close notification, best effort (the socket is non-blocking and about to be closed).
void ShutdownTls(ssl_st* tls);

// Writes up to count bytes; the bytes written (> 0), 0 when the peer closed the TLS connection,
// -1 on failure.
int WriteTls(ssl_st* tls, const uint8_t* bytes, int count, bool* wouldBlock);

// Reads up to capacity bytes; the bytes read (> 0), 0 when the peer closed the TLS connection
// (close notification or end of stream), -1 on failure.
int ReadTls(ssl_st* tls, uint8_t* buffer, int capacity, bool* wouldBlock);

// Whether the TLS library holds decrypted bytes that a read returns without touching the socket.
bool TlsHasPending(ssl_st* tls);

}  // namespace Quibs::Network
