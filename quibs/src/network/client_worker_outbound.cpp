// The worker's steps that only a client which makes its own connection meets: preparing a Udp
// socket's destination, connecting to a Bluetooth device, the TLS client handshake, and the Udp
// and Tls receive steps.

#include <algorithm>
#include <vector>

#include "app/engine_state.h"
#include "core/timing.h"
#include "network/bluetooth_lookup.h"
#include "network/client_worker_thread.h"
#include "network/tls_stream.h"
#include "platform/bluetooth.h"
#include "text/narrow_text.h"
#include "text/scan.h"

namespace Quibs::Network {

namespace {

// RFCOMM channel of the engine's Bluetooth service.
constexpr uint8_t kBluetoothChannel = 1;

}  // namespace

// Runs when an owning TlsSession lets go of its pointer, which is how the early returns in
// StartTls release a session that was never handed on.
void Client::WorkerThread::TlsFree::operator()(ssl_st* tls) const { FreeTls(tls); }

void Client::WorkerThread::TlsContextFree::operator()(ssl_ctx_st* context) const { FreeTlsContext(context); }

// Nothing is exchanged with the peer: success only means that peerAddress_ is filled in for later
// sends. The state is still Connecting on a true return.
bool Client::WorkerThread::PrepareDatagram(const WideString& host, int32_t destinationPort) {
    ChangeState(ConnectionState::Connecting);
    const uint16_t port = static_cast<uint16_t>(destinationPort);  // -1 is used as 65535
    if (!host.IsEmpty()) {
        uint32_t address = 0;
        if (!Platform::ResolveIPv4(NarrowText(host).c_str(), Platform::SocketKind::Datagram, &address)) {
            ChangeState(ConnectionState::Failed);
            return false;
        }
        peerAddress_.address = address;
        peerAddress_.port = port;
    } else {
        // A socket refuses sends to the broadcast address until this option is set, so a refusal
        // here fails the whole step.
        if (!Platform::SetBroadcast(socket_.load())) {
            ChangeState(ConnectionState::Failed);
            return false;
        }
        peerAddress_.address = Platform::IPv4Broadcast;
        peerAddress_.port = port;
    }
    // Resolving a name can block, and the worker may have been stopped meanwhile.
    return Usable();
}

// Looks the device up, starts the connect and lets FinishConnect wait for the outcome. Returns
// true with the state still Connecting; a failure becomes Failed only while the worker is usable.
bool Client::WorkerThread::ConnectBluetooth(const WideString& host) {
    ChangeState(ConnectionState::Connecting);
    const int budget = client_ != nullptr ? client_->connectTimeout_ : DefaultConnectTimeoutSeconds;
    SleepMilliseconds(1);
    Platform::BluetoothAddress device;
    if (!LookupBluetoothAddress(host, &device)) {
        // Reported as Failed: a client left in Connecting with its worker gone would never end.
        if (Usable()) {
            ChangeState(ConnectionState::Failed);
        }
        return false;
    }
    const bool started = Platform::ConnectBluetooth(socket_.load(), device, kBluetoothChannel);
    // Read straight after the connect, before another socket call can replace it. FinishConnect
    // needs it to tell a connect still in progress from a refused one.
    const int error = Platform::LastSocketError();
    const bool connected = FinishConnect(Transport::Bluetooth, started, error, budget);
    // Comes before the result is looked at, so that a stopped worker's state is not overwritten
    // with Failed.
    if (!Usable()) {
        return false;
    }
    if (!connected) {
        ChangeState(ConnectionState::Failed);
        return false;
    }
    return true;
}

// Makes the stream connection first, then runs the TLS handshake over the same socket. The session
// is stored in tls_ only once the handshake is done.
bool Client::WorkerThread::ConnectTls() {
    if (!ConnectStream(Transport::Tls)) {
        return false;
    }
    tlsContext_.reset(NewTlsClientContext());
    TlsSession tls;
    if (tlsContext_ != nullptr) {
        const int budget = client_ != nullptr ? client_->connectTimeout_ : DefaultConnectTimeoutSeconds;
        // The handshake has its own budget, apart from the time the connect took: a timeout of 5
        // gives it 6 seconds. Without a context this call is skipped and tls stays null, so both
        // failures share the path below.
        tls = StartTls(budget + 1, tlsContext_.get());
    }
    if (tls == nullptr) {
        if (Usable()) {
            ChangeState(ConnectionState::Failed);
        }
        return false;
    }
    // ReceiveTls uses tls_ under this same lock. The handshake itself ran on a local session,
    // without holding it.
    Platform::MutexLock hold(&socketLock_);
    tls_ = std::move(tls);
    return true;
}

// Returns a session whose handshake is complete, or null on failure, on timeout, or when the
// worker or the engine is stopping. The caller turns null into a state change.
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
        // Each round is charged a full slice, even when the socket becomes ready sooner, so the
        // budget limits the number of handshake steps. With a slice of 100 ms, 6 seconds would
        // allow 60 steps.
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

// Waits once, then reads until the socket is empty. True sends the worker back to its loop, false
// ends it.
bool Client::WorkerThread::ReceiveDatagrams() {
    if (!Usable()) {
        return false;
    }
    const Platform::SocketHandle socket = socket_.load();
    const int ready = wake_.WaitReadable(socket, ReadableWaitMs);
    // Saved at once, since the checks that follow come between the wait and its use.
    const int waitError = Platform::LastSocketError();
    if (!Usable() || client_->state_.load() != ConnectionState::Connected) {
        return false;
    }
    if (ready < 0) {
        if (Platform::IsInterrupted(waitError)) {
            return true;
        }
        ChangeState(ConnectionState::Failed);
        return false;
    }
    if ((ready & Platform::WakeSignal::Readable) == 0) {
        return true;  // timed out or woken: back to the loop
    }
    // One wake-up may stand for several waiting datagrams, and each read takes just one of them.
    while (true) {
        const int count = Platform::ReceiveFrom(socket, receiveBuffer_.get(), ReceiveBufferSize);
        const int error = Platform::LastSocketError();
        if (count > 0) {
            client_->OnReceive(receiveBuffer_.get(), count);
            // Checked after every hand-over, so an overflow ends the connection before another
            // datagram is read. The state becomes Failed only if it is still Connected, which
            // keeps a change made elsewhere.
            if (client_->receiveOverflow_.load()) {
                if (client_->state_.load() == ConnectionState::Connected) {
                    ChangeState(ConnectionState::Failed);
                }
                return false;
            }
            continue;
        }
        if (count == 0) {
            if (client_->state_.load() == ConnectionState::Connected) {
                ChangeState(ConnectionState::ClosedByPeer);
            }
            return false;
        }
        if (Platform::IsWouldBlock(error) || Platform::IsInterrupted(error)) {
            return true;
        }
        if (client_->state_.load() == ConnectionState::Connected) {
            ChangeState(ConnectionState::Failed);
        }
        return false;
    }
}

// Like the other receive steps, true means keep looping. It differs in asking the TLS library for
// buffered bytes before waiting on the socket.
bool Client::WorkerThread::ReceiveTls() {
    if (!Usable() || tls_ == nullptr) {
        return false;
    }
    bool pending = false;
    {
        // Bytes the library has already taken off the socket no longer make it readable, so
        // waiting for them could stall until the peer sends more.
        Platform::MutexLock hold(&socketLock_);
        pending = TlsHasPending(tls_.get());
    }
    if (!pending) {
        const int ready = WaitReadable();
        if (ready < 0) {
            return false;
        }
        if (ready == 0) {
            return true;
        }
    }
    int count = -1;
    bool wouldBlock = false;
    {
        Platform::MutexLock hold(&socketLock_);
        // Checked again under the lock, because the state or the session may have changed during
        // the wait. If so, nothing is read and count stays -1 with wouldBlock false.
        if (client_->state_.load() == ConnectionState::Connected && tls_ != nullptr) {
            count = ReadTls(tls_.get(), receiveBuffer_.get(), ReceiveBufferSize, &wouldBlock);
        }
    }
    // wouldBlock: a record not yet whole, or the library writing its own messages.
    return DeliverRead(count, wouldBlock);
}

}  // namespace Quibs::Network
