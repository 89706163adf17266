#include "network/client.h"

#include "app/engine_state.h"
#include "app/i_app.h"
#include "core/timing.h"
#include "network/client_observer.h"
#include "network/client_registry.h"
#include "network/client_worker_thread.h"
#include "network/endpoint_text.h"
#include "network/network.h"

#include <system_error>

namespace Quibs::Network {

namespace {

uint64_t NextSerial() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1) + 1;
}

}  // namespace

void Client::IObserver::OnWorkerStateChanged(Client* /*client*/, ConnectionState /*state*/) {}

bool Client::IObserver::OnWorkerData(Client* /*client*/, const uint8_t* /*bytes*/, int /*count*/) { return false; }

void Client::IObserver::OnInterval(Client* /*client*/) {}

Client::Client() : serial_(NextSerial()) {
    Startup();
    {
        Platform::MutexLock hold(&mutex_);
        receiveBuffer_.SetLimit(MaxBufferedReceiveBytes);
    }
    ClientRegistry::Add(this, serial_);
}

Client::~Client() {
    QUIBS_CHECK_THREAD(mainThread_);
    // The runnable list is left by the IRunnable base (its entry becomes null, which the update
    // pass skips and compacts); nothing can call Update while this runs on the main thread.
    observers_.RemoveAll();  // a worker may be walking the list: its array stays
    if (worker_ != nullptr) {
        state_.store(ConnectionState::Disconnecting);
        worker_.reset();  // joins; the worker's clean-up closes the socket
    }
    {
        Platform::MutexLock hold(&mutex_);
        receiveBuffer_.Empty();
    }
    state_.store(ConnectionState::Idle);
    reportedState_.store(ConnectionState::Idle);
    ClientRegistry::Remove(this);
    Cleanup();
}

void Client::AddObserver(IObserver* observer) { observers_.Add(observer); }

bool Client::Attach(Platform::SocketHandle socket, SendMode mode, const Platform::IPv4Endpoint* peer) {
    mainThread_.Detach();  // made on the listen thread, handed to the main thread
    if (peer != nullptr) {
        peer_ = *peer;
        peerKnown_ = true;
    } else {
        peerKnown_ = Platform::GetPeerEndpoint(socket, &peer_);
    }
    sendMode_ = mode;
    transport_ = Transport::Tcp;
    state_.store(ConnectionState::Connected);
    reportedState_.store(ConnectionState::Connected);
    // Non-blocking before anything can send on it: the main thread may broadcast to this client
    // before its worker has run at all, and a blocking write to a peer that does not read would
    // hold the broadcast past every stall budget. (The worker checks it again and fails the
    // connection if it cannot be done.)
    Platform::SetNonBlocking(socket);
    if (!StartWorker(socket)) {
        state_.store(ConnectionState::Idle);
        reportedState_.store(ConnectionState::Idle);
        return false;
    }
    return true;
}

bool Client::BeginConnect(const WideString& host, int32_t port, Transport transport, SendMode mode,
                          int32_t connectTimeoutSeconds) {
    host_ = host;
    port_ = port;
    transport_ = transport;
    sendMode_ = mode;
    connectTimeout_ = connectTimeoutSeconds;
    state_.store(ConnectionState::Connecting);
    reportedState_.store(ConnectionState::Idle);
    if (!StartWorker(Platform::InvalidSocket)) {
        // Told like any other failed attempt: through the state, at the next update.
        state_.store(ConnectionState::Failed);
        RegisterWithApp();
        return false;
    }
    return true;
}

bool Client::Connect(Transport transport, const WideString& host, int32_t port, int32_t remotePort,
                     int32_t connectTimeoutSeconds, SendMode mode) {
    QUIBS_CHECK_THREAD(mainThread_);
    remotePort_ = remotePort;  // the worker copies it when BeginConnect starts it
    return BeginConnect(host, port, transport, mode, connectTimeoutSeconds);
}

WideString Client::PeerHost() const { return peerKnown_ ? IPv4Text(peer_.address) : WideString(); }

WideString Client::PeerAddress() const { return peerKnown_ ? EndpointText(peer_) : WideString(); }

ConnectionEnd Client::End() const {
    switch (state_.load()) {
        case ConnectionState::Disconnected:
            return ConnectionEnd::Stopped;
        case ConnectionState::ClosedByPeer:
            return ConnectionEnd::ClosedByPeer;
        case ConnectionState::Failed:
            return stalled_.load() ? ConnectionEnd::Stalled : ConnectionEnd::Failed;
        default:
            return ConnectionEnd::None;
    }
}

bool Client::StartWorker(Platform::SocketHandle socket) {
    // The worker is made before the client is registered, so that the main thread's update pass
    // never meets a registered client whose worker is still being replaced.
    worker_.reset();
    try {
        worker_ = std::make_unique<WorkerThread>(socket, this);
    } catch (const std::system_error&) {
        // The system's limit on threads (or on the memory for their stacks) is reached. The
        // worker never ran, so the socket is still the caller's.
        return false;
    }
    RegisterWithApp();
    return true;
}

void Client::RegisterWithApp() {
    App::IApp* app = App::currentApp.load();
    if (app != nullptr) {
        app->Register(this);
    }
}

int Client::Send(const void* bytes, int count) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (bytes == nullptr || count <= 0) {
        return 0;
    }
    if (state_.load() != ConnectionState::Connected) {
        return 0;
    }
    if (worker_ == nullptr || !worker_->Usable()) {
        return 0;
    }
    switch (sendMode_) {
        case SendMode::Direct:
            return worker_->SendAll(static_cast<const uint8_t*>(bytes), count, transport_);
        case SendMode::Queued:
            return worker_->Enqueue(bytes, count) ? count : 0;
    }
    return 0;
}

void Client::OnReceive(const uint8_t* bytes, int count) {
    bytesReceived_.fetch_add(static_cast<uint32_t>(count));
    int consumed = 0;
    for (int32_t i = 0; i < observers_.Count(); ++i) {
        IObserver* observer = observers_.Get(i);
        if (observer != nullptr && observer->OnWorkerData(this, bytes, count)) {
            ++consumed;
        }
    }
    if (consumed == 0) {
        Platform::MutexLock hold(&mutex_);
        if (!receiveBuffer_.Append(bytes, count)) {
            receiveOverflow_.store(true);
        }
    }
}

void Client::Update(float /*frameSeconds*/) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (!IsRegistered()) {
        return;
    }

    // 1. Bytes that no observer consumed on the worker thread.
    if (BufferedBytes() > 0) {
        Platform::MutexLock hold(&mutex_);
        for (int32_t i = 0; i < observers_.Count(); ++i) {
            IObserver* observer = observers_.Get(i);
            if (observer != nullptr) {
                observer->OnDataReceived(this, receiveBuffer_.Data(), receiveBuffer_.Length());
            }
        }
        receiveBuffer_.Empty();
    }

    // 2. A state change since the last report. An observer may delete this client; the registry
    // tells, and then nothing of it may be touched any more.
    const ConnectionState state = state_.load();
    if (state != reportedState_.load()) {
        const uint64_t serial = serial_;
        for (int32_t i = 0; i < observers_.Count(); ++i) {
            IObserver* observer = observers_.Get(i);
            if (observer == nullptr) {
                continue;
            }
            observer->OnStateChanged(this, state);
            if (!ClientRegistry::Contains(this, serial)) {
                return;
            }
        }
        reportedState_.store(state);
        if (IsEndState(state)) {
            worker_.reset();  // its thread has ended or is ending: join it
        }
    }

    // 3. The interval notice.
    if (intervalMs_ != 0) {
        const uint64_t now = static_cast<uint64_t>(NowMilliseconds());
        if (lastIntervalMs_ == 0) {
            lastIntervalMs_ = now;
        } else if (now - lastIntervalMs_ > intervalMs_) {
            if (!RaiseInterval()) {
                return;
            }
            lastIntervalMs_ = now;
        }
    }
}

bool Client::RaiseInterval() {
    const uint64_t serial = serial_;
    for (int32_t i = 0; i < observers_.Count(); ++i) {
        IObserver* observer = observers_.Get(i);
        if (observer == nullptr) {
            continue;
        }
        observer->OnInterval(this);
        if (!ClientRegistry::Contains(this, serial)) {
            return false;
        }
    }
    return true;
}

}  // namespace Quibs::Network
