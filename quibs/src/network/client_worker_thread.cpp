#include "network/client_worker_thread.h"

#include <algorithm>
#include <vector>

#include "app/engine_state.h"
#include "core/timing.h"
#include "network/client_observer.h"
#include "network/tls_stream.h"
#include "platform/bluetooth.h"

namespace Quibs::Network {

namespace {

bool ShuttingDown() { return (App::engineFlags.load() & App::ShuttingDown) != 0; }

}  // namespace

Client::WorkerThread::WorkerThread(Platform::SocketHandle socket, Client* client)
    : client_(client),
      socket_(socket),
      port_(client != nullptr ? client->port_ : 0),
      remotePort_(client != nullptr ? client->remotePort_ : -1),
      receiveBuffer_(new uint8_t[ReceiveBufferSize]) {
    peerAddress_.address = Platform::IPv4Any;
    peerAddress_.port = static_cast<uint16_t>(remotePort_);  // -1 is used as 65535
    Start();
}

Client::WorkerThread::~WorkerThread() {
    stopping_.store(true);
    wake_.Signal();
    Stop();
    // A worker whose thread could not be created never ran its clean-up.
    const Platform::SocketHandle socket = socket_.exchange(Platform::InvalidSocket);
    if (socket != Platform::InvalidSocket) {
        Platform::CloseSocket(socket);
    }
}

bool Client::WorkerThread::Usable() const {
    if (client_ == nullptr || !IsRunning() || stopping_.load()) {
        return false;
    }
    const ConnectionState state = client_->state_.load();
    return state == ConnectionState::Connecting || state == ConnectionState::Connected;
}

void Client::WorkerThread::ChangeState(ConnectionState state) {
    if (client_ == nullptr) {
        return;
    }
    client_->state_.store(state);
    ObserverList<IObserver>& observers = client_->observers_;
    for (int32_t i = 0; i < observers.Count(); ++i) {
        IObserver* observer = observers.Get(i);
        if (observer != nullptr) {
            observer->OnWorkerStateChanged(client_, state);
        }
    }
}

void Client::WorkerThread::Run() {
    const Transport transport = client_ != nullptr ? client_->transport_ : Transport::Tcp;

    if (socket_.load() == Platform::InvalidSocket) {
        const Platform::SocketHandle socket = CreateSocket(transport);
        if (socket == Platform::InvalidSocket) {
            return;  // CreateSocket has reported the failure
        }
        socket_.store(socket);
    } else if (!Platform::SetNonBlocking(socket_.load())) {
        // A blocking socket would hold the loop in a read past a stop request.
        Fail(Platform::LastSocketError());
    }

    bool loop = Usable();
    while (loop) {
        if (ShuttingDown()) {
            break;
        }
        const bool goOn = Usable();
        if (client_->sendMode_ == SendMode::Queued && QueuedBytes() > 0) {
            SendQueued(transport);
        }
        switch (client_->state_.load()) {
            case ConnectionState::Idle:
                SleepMilliseconds(1);
                loop = goOn;
                break;
            case ConnectionState::Connecting:
                if (!ConnectStep(transport)) {
                    loop = false;
                    break;
                }
                if (client_->state_.load() == ConnectionState::Connecting) {
                    ChangeState(ConnectionState::Connected);
                }
                loop = goOn;
                break;
            case ConnectionState::Connected:
                switch (transport) {
                    case Transport::Tcp:
                    case Transport::Bluetooth:
                        loop = ReceiveStream(transport);
                        break;
                    case Transport::Tls:
                        loop = ReceiveTls();
                        break;
                    case Transport::Udp:
                        loop = ReceiveDatagrams();
                        break;
                    default:
                        loop = false;
                        break;
                }
                break;
            case ConnectionState::Disconnected:
            case ConnectionState::Disconnecting:
            case ConnectionState::ClosedByPeer:
            case ConnectionState::Failed:
                loop = false;
                break;
        }
    }
    CleanUp();
}

void Client::WorkerThread::CleanUp() {
    {
        Platform::MutexLock hold(&socketLock_);
        if (tls_ != nullptr) {
            ShutdownTls(tls_.get());
            tls_.reset();
        }
        tlsContext_.reset();
        const Platform::SocketHandle socket = socket_.exchange(Platform::InvalidSocket);
        if (socket != Platform::InvalidSocket) {
            Platform::CloseSocket(socket);
        }
    }
    if (client_ == nullptr) {
        return;
    }
    const ConnectionState state = client_->state_.load();
    if (state == ConnectionState::Disconnecting || state == ConnectionState::Connected) {
        ChangeState(ConnectionState::Disconnected);
    }
}

int Client::WorkerThread::WaitReadable() {
    if (!Usable()) {
        return -1;
    }
    const int ready = wake_.WaitReadable(socket_.load(), ReadableWaitMs);
    const int error = Platform::LastSocketError();
    if (!Usable() || client_->state_.load() != ConnectionState::Connected) {
        return -1;
    }
    if (ready < 0) {
        if (Platform::IsInterrupted(error)) {
            return 0;  // a signal cut the wait short: wait again on the next pass
        }
        Fail(error);
        return -1;
    }
    // Woken alone: back to the loop, which sends what was queued and waits again.
    return (ready & Platform::WakeSignal::Readable) != 0 ? 1 : 0;
}

bool Client::WorkerThread::ReceiveStream(Transport /*transport*/) {
    // The Tls read (SSL_read on the TLS object) joins here with its transport.
    const int ready = WaitReadable();
    if (ready < 0) {
        return false;
    }
    if (ready == 0) {
        return true;
    }
    const int count = Platform::Receive(socket_.load(), receiveBuffer_.get(), ReceiveBufferSize);
    const int error = Platform::LastSocketError();
    return DeliverRead(count, Platform::IsWouldBlock(error) || Platform::IsInterrupted(error), error);
}

void Client::WorkerThread::Fail(int error) {
    if (client_ != nullptr) {
        client_->endError_.store(error);  // before the state, so that whoever sees Failed sees why
    }
    ChangeState(ConnectionState::Failed);
}

bool Client::WorkerThread::DeliverRead(int count, bool tryAgain, int error) {
    if (!Usable()) {
        return false;
    }
    if (count < 0) {
        if (tryAgain) {
            return true;
        }
        if (client_->state_.load() == ConnectionState::Connected) {
            Fail(error);
        }
        return false;
    }
    if (count == 0) {
        if (client_->state_.load() == ConnectionState::Connected) {
            ChangeState(ConnectionState::ClosedByPeer);
        }
        return false;
    }
    client_->OnReceive(receiveBuffer_.get(), count);
    if (client_->receiveOverflow_.load()) {
        // The main thread has not taken the bytes kept for it and the peer keeps sending: the
        // stream cannot be delivered whole any more.
        if (client_->state_.load() == ConnectionState::Connected) {
            ChangeState(ConnectionState::Failed);
        }
        return false;
    }
    return true;
}

int Client::WorkerThread::SendAll(const uint8_t* bytes, int count, Transport transport) {
    int total = 0;
    {
        Platform::MutexLock hold(&socketLock_);
        const Platform::SocketHandle socket = socket_.load();
        int64_t blockedSince = -1;  // steady-clock ms when the current wait for room began
        ForgiveStalls(NowMilliseconds());
        while (Usable() && total < count && socket != Platform::InvalidSocket) {
            int sent = -1;
            bool tlsWouldBlock = false;  // the TLS library needs the socket to make progress
            switch (transport) {
                case Transport::Tcp:
                case Transport::Bluetooth:
                    sent = Platform::Send(socket, bytes + total, count - total);
                    break;
                case Transport::Udp:
                    sent = Platform::SendTo(socket, bytes + total, count - total, peerAddress_);
                    break;
                case Transport::Tls:
                    if (tls_ == nullptr) {
                        sent = 0;  // no TLS object: nothing can be written
                    } else {
                        sent = WriteTls(tls_.get(), bytes + total, count - total, &tlsWouldBlock);
                    }
                    break;
                default:
                    return 0;
            }
            if (sent > 0) {
                total += sent;
                if (blockedSince >= 0) {
                    stalledMs_ += NowMilliseconds() - blockedSince;
                    blockedSince = -1;
                }
                continue;
            }
            if (sent == 0) {
                break;
            }
            const int error = Platform::LastSocketError();
            if (Platform::IsInterrupted(error)) {
                continue;
            }
            if (!tlsWouldBlock && !Platform::IsWouldBlock(error)) {
                break;  // the next read usually reports the broken connection
            }
            const int64_t now = NowMilliseconds();
            if (blockedSince < 0) {
                blockedSince = now;
            }
            const int64_t left = SendStallLimitMs - (stalledMs_ + (now - blockedSince));
            if (left <= 0) {
                EndStalledConnection();
                break;
            }
            Platform::WaitWritable(socket, static_cast<int>(std::min<int64_t>(left, SendWaitSliceMs)));
        }
        if (blockedSince >= 0) {
            stalledMs_ += NowMilliseconds() - blockedSince;
        }
    }
    if (client_ != nullptr) {
        client_->bytesSent_.fetch_add(static_cast<uint32_t>(total));
    }
    return total;
}

void Client::WorkerThread::ForgiveStalls(int64_t now) {
    if (stallForgivenAt_ < 0) {
        stallForgivenAt_ = now;
        return;
    }
    const int64_t forgiven = (now - stallForgivenAt_) / SendStallForgiveRatio;
    if (forgiven > 0) {
        stalledMs_ = std::max<int64_t>(0, stalledMs_ - forgiven);
        stallForgivenAt_ += forgiven * SendStallForgiveRatio;
    }
}

void Client::WorkerThread::EndStalledConnection() {
    if (client_ != nullptr) {
        client_->stalled_.store(true);  // before the state, so that whoever sees Failed sees why
    }
    ChangeState(ConnectionState::Failed);
    // Shut down, not closed: the worker still owns the descriptor and closes it in its clean-up.
    Platform::ShutdownSocket(socket_.load());
}

bool Client::WorkerThread::Enqueue(const void* bytes, int count) {
    bool appended;
    {
        Platform::MutexLock hold(&mutex_);
        appended = sendQueue_.Append(bytes, count);
    }
    if (appended) {
        wake_.Signal();
    }
    return appended;
}

void Client::WorkerThread::SendQueued(Transport transport) {
    ByteBuffer taken;
    {
        Platform::MutexLock hold(&mutex_);
        taken = sendQueue_.TakeAll();
    }
    // Bytes that could not be sent are dropped: the connection has ended by then.
    SendAll(taken.Data(), taken.Length(), transport);
}

Platform::SocketHandle Client::WorkerThread::CreateSocket(Transport transport) {
    Platform::SocketHandle socket = Platform::InvalidSocket;
    switch (transport) {
        case Transport::Tcp:
        case Transport::Tls:
            socket = Platform::OpenSocket(Platform::SocketKind::Stream);
            break;
        case Transport::Udp:
            socket = Platform::OpenSocket(Platform::SocketKind::Datagram);
            if (socket != Platform::InvalidSocket) {
                (void)Platform::SetReuseAddress(socket);  // a refusal only makes the bind stricter
                Platform::IPv4Endpoint local;
                local.address = Platform::IPv4Any;
                local.port = static_cast<uint16_t>(port_);
                if (!Platform::Bind(socket, local)) {
                    Platform::CloseSocket(socket);
                    socket = Platform::InvalidSocket;
                }
            }
            break;
        case Transport::Bluetooth:
            socket = Platform::OpenBluetoothSocket();
            break;
        default:
            socket = Platform::OpenSocket(Platform::SocketKind::Stream);
            break;
    }
    if (socket == Platform::InvalidSocket || !Platform::SetNonBlocking(socket)) {
        if (socket != Platform::InvalidSocket) {
            Platform::CloseSocket(socket);
        }
        ChangeState(ConnectionState::Failed);
        return Platform::InvalidSocket;
    }
    return socket;
}

bool Client::WorkerThread::ConnectStep(Transport transport) {
    switch (transport) {
        case Transport::Tcp:
            return ConnectStream(Transport::Tcp);
        case Transport::Udp:
            return PrepareDatagram(client_->host_, remotePort_);
        case Transport::Bluetooth:
            return ConnectBluetooth(client_->host_);
        case Transport::Tls:
            return ConnectTls();
    }
    ChangeState(ConnectionState::Failed);
    return false;
}

bool Client::WorkerThread::ConnectStream(Transport /*transport*/) {
    if (!Usable()) {
        return false;
    }
    ChangeState(ConnectionState::Connecting);
    const int budget = client_ != nullptr ? client_->connectTimeout_ : DefaultConnectTimeoutSeconds;
    SleepMilliseconds(1);

    const WideString& host = client_->host_;
    std::vector<char> narrow(static_cast<size_t>(std::max(host.ToNarrow(nullptr), 1)));
    host.ToNarrow(narrow.data());
    uint32_t address = 0;
    const bool resolved = Platform::ResolveIPv4(narrow.data(), Platform::SocketKind::Stream, &address);
    if (!Usable()) {
        return false;
    }
    if (!resolved) {
        ChangeState(ConnectionState::Failed);
        return false;
    }

    Platform::IPv4Endpoint peer;
    peer.address = address;
    peer.port = static_cast<uint16_t>(port_);
    const bool connected = ConnectWithTimeout(peer, budget);
    if (!Usable()) {
        return false;
    }
    if (!connected) {
        ChangeState(ConnectionState::Failed);
        return false;
    }
    return true;
}

bool Client::WorkerThread::ConnectWithTimeout(const Platform::IPv4Endpoint& peer, int budgetSeconds) {
    const bool connected = Platform::Connect(socket_.load(), peer);
    const int error = Platform::LastSocketError();
    return FinishConnect(Transport::Tcp, connected, error, budgetSeconds);
}

bool Client::WorkerThread::FinishConnect(Transport transport, bool connected, int error, int budgetSeconds) {
    int budgetMs = budgetSeconds * 1000;
    const Platform::SocketHandle socket = socket_.load();
    if (!Usable()) {
        return false;
    }
    if (connected) {
        return true;
    }
    if (!Platform::IsInProgress(error)) {
        return false;
    }
    while (true) {
        const int ready = Platform::WaitWritable(socket, ConnectWaitSliceMs);
        if (ready > 0) {
            if (transport == Transport::Bluetooth) {
                return true;  // a failed RFCOMM connect shows on the first read or write
            }
            return Platform::GetPeerEndpoint(socket, nullptr);
        }
        if (ready < 0) {
            if (Platform::IsInterrupted(Platform::LastSocketError())) {
                continue;
            }
            return false;
        }
        if (!Usable() || ShuttingDown()) {
            return false;
        }
        budgetMs -= ConnectWaitSliceMs;
        if (budgetMs <= 0) {
            return false;
        }
    }
}

}  // namespace Quibs::Network
