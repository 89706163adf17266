// Tls's steps: the stream's connect followed by the TLS client handshake, reads and writes
// through the TLS object, and the close of the TLS objects in the clean-up. A build without a
// TLS library makes no context, so its Tls connect ends as Failed.

#include <string>
#include <utility>

#include "app/engine_state.h"
#include "network/client_worker_thread.h"
#include "network/tls_stream.h"
#include "text/narrow_text.h"
#include "text/scan.h"

namespace Quibs::Network {

void Client::WorkerThread::TlsFree::operator()(ssl_st* tls) const { FreeTls(tls); }

void Client::WorkerThread::TlsContextFree::operator()(ssl_ctx_st* context) const { FreeTlsContext(context); }

bool Client::WorkerThread::ConnectTls() {
    if (!ConnectStream()) {
        return false;
    }
    tlsContext_.reset(NewTlsClientContext());
    TlsSession tls;
    if (tlsContext_ != nullptr) {
        tls = StartTls(ConnectBudgetSeconds() + 1, tlsContext_.get());
    }
    if (tls == nullptr) {
        return SettleConnect(false);
    }
    Platform::MutexLock hold(&socketLock_);
    tls_ = std::move(tls);
    return true;
}

Client::WorkerThread::TlsSession Client::WorkerThread::StartTls(int budgetSeconds, ssl_ctx_st* context) {
    const WideString& host = client_->host_;
    int32_t parts[4] = {};
    const bool dotted = Scan(host, u"%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) == 4;
    std::string name = NarrowText(host);
    TlsSession tls(NewTlsSession(context, name.data(), dotted));
    if (tls == nullptr) {
        return nullptr;
    }
    if (!Usable()) {
        ShutdownTls(tls.get());
        return nullptr;
    }
    const Platform::SocketHandle socket = socket_.load();
    if (!AttachTlsSocket(tls.get(), socket)) {
        return nullptr;
    }
    int budgetMs = budgetSeconds * 1000;
    while (Usable() && !App::EngineShuttingDown()) {
        budgetMs -= ConnectWaitSliceMs;
        switch (StepTlsHandshake(tls.get())) {
            case TlsHandshake::Done:
                return tls;
            case TlsHandshake::WantRead:
                Platform::WaitReadable(socket, ConnectWaitSliceMs);
                break;
            case TlsHandshake::WantWrite:
                Platform::WaitWritable(socket, ConnectWaitSliceMs);
                break;
            case TlsHandshake::Failed:  // a handshake error, a certificate that does not verify
                ShutdownTls(tls.get());
                return nullptr;
        }
        if (budgetMs <= 0) {
            // A handshake that has not finished within its budget is a failed connect, not an
            // established one.
            return nullptr;
        }
    }
    ShutdownTls(tls.get());
    return nullptr;
}

bool Client::WorkerThread::ReceiveTls() {
    if (!Usable() || tls_ == nullptr) {
        return false;
    }
    bool pending = false;
    {
        Platform::MutexLock hold(&socketLock_);
        pending = TlsHasPending(tls_.get());
    }
    if (!pending) {
        const int ready = WaitReadable();
        if (ready <= 0) {
            return ready == 0;  // 0: nothing yet, back to the loop; -1: the loop ends
        }
    }
    int count = -1;
    bool wouldBlock = false;
    {
        Platform::MutexLock hold(&socketLock_);
        if (client_->state_.load() == ConnectionState::Connected && tls_ != nullptr) {
            count = ReadTls(tls_.get(), receiveBuffer_.get(), ReceiveBufferSize, &wouldBlock);
        }
    }
    // wouldBlock: a record not yet whole, or the library writing its own messages.
    return DeliverRead(count, wouldBlock);
}

int Client::WorkerThread::SendTls(const uint8_t* bytes, int count, bool* wouldBlock) {
    if (tls_ == nullptr) {
        return 0;  // no TLS object: nothing can be written
    }
    return WriteTls(tls_.get(), bytes, count, wouldBlock);
}

void Client::WorkerThread::CloseTls() {
    if (tls_ != nullptr) {
        ShutdownTls(tls_.get());
        tls_.reset();
    }
    tlsContext_.reset();
}

}  // namespace Quibs::Network
