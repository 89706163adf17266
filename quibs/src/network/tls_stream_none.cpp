// The TLS calls of a build without a TLS library (the Windows build, which has no OpenSSL): no
// TLS context can be made, so a Tls connection ends as Failed once its socket is connected, and
// the log says that this build has no TLS. Everything else of the network layer is the same.

#include "io/log_message.h"
#include "network/tls_stream.h"

namespace Quibs::Network {

void InitialiseTlsLibrary() {}

std::string TakeTlsErrorText() { return std::string(); }

void FreeTls(ssl_st* /*tls*/) {}

void FreeTlsContext(ssl_ctx_st* /*context*/) {}

ssl_st* NewTlsSession(ssl_ctx_st* /*context*/, const char* /*host*/, bool /*isAddress*/) { return nullptr; }

bool AttachTlsSocket(ssl_st* /*tls*/, Platform::SocketHandle /*socket*/) { return false; }

TlsHandshake StepTlsHandshake(ssl_st* /*tls*/) { return TlsHandshake::Failed; }

ssl_ctx_st* NewTlsClientContext() {
    QUIBS_LOG(LogLevel::Error, u"Tls connection failed: this build has no TLS");
    return nullptr;
}

void ShutdownTls(ssl_st* /*tls*/) {}

int WriteTls(ssl_st* /*tls*/, const uint8_t* /*bytes*/, int /*count*/, bool* wouldBlock) {
    *wouldBlock = false;
    return -1;
}

int ReadTls(ssl_st* /*tls*/, uint8_t* /*buffer*/, int /*capacity*/, bool* wouldBlock) {
    *wouldBlock = false;
    return -1;
}

bool TlsHasPending(ssl_st* /*tls*/) { return false; }

}  // namespace Quibs::Network
