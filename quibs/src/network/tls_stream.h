#pragma once

#include <cstdint>

// The TLS library's object types, declared here so that its headers stay out of the engine's.
struct ssl_st;
struct ssl_ctx_st;

// The few TLS-library calls the engine's client makes on an established TLS connection, over a
// non-blocking socket. A call that cannot proceed until the socket is readable or writable again
// sets *wouldBlock and returns -1; any other failure returns -1 with *wouldBlock clear. Each call
// clears the calling thread's TLS error queue first, so a stale error is never taken for its own.
//
// Thread rule: one TLS object is used by one thread at a time (its owner serialises reads and
// writes); different objects may be used on different threads at once.

namespace Quibs::Network {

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
