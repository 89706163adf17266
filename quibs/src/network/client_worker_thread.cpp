/*
 * Runs one connection on its own thread as a state machine whose current state lives in the
 * client, where other threads can change it too. Each pass of the loop sends queued bytes, reads
 * that state afresh and runs the matching step, so a step ends the connection by returning false
 * or by storing an end state. Writes, whether from this thread or another, go through a send pass
 * that calls back into the write steps here. Two locks divide the shared data: mutex_ covers the
 * send queue, while socketLock_ keeps writes and the closing of the socket apart.
 */
#include "network/client_worker_thread.h"

#include <algorithm>

#include "app/engine_state.h"
#include "core/timing.h"
#include "network/client_observer.h"
#include "network/send_pass.h"
#include "platform/bluetooth.h"

namespace Quibs::Network {

Client::WorkerThread::WorkerThread(Platform::SocketHandle socket, Client* client)
    : client_(client),
      socket_(socket),
      port_(client != nullptr ? client->port_ : 0),
      remotePort_(client != nullptr ? client->remotePort_ : -1),
      receiveBuffer_(new uint8_t[ReceiveBufferSize]) {
    peerAddress_.address = Platform::IPv4Any;
    peerAddress_.port = static_cast<uint16_t>(remotePort_);  // -1 is used as 65535
    // Last, because the new thread may enter Run at once and the destination has to be filled in
    // before that.
    Start();
}

Client::WorkerThread::~WorkerThread() {
    stopping_.store(true);
    wake_.Signal();
    // The thread is joined here and not left to the base class's destructor, since Run uses
    // members of this class that would be gone by then.
    StopForDestruction();
    // A worker whose thread could not be created never ran its clean-up.
    const Platform::SocketHandle socket = socket_.exchange(Platform::InvalidSocket);
    if (socket != Platform::InvalidSocket) {
        Platform::CloseSocket(socket);
    }
}

// The answer can be out of date as soon as it is returned, so the steps ask again after every wait
// and before each write.
bool Client::WorkerThread::Usable() const {
    if (client_ == nullptr || !IsRunning() || stopping_.load()) {
        return false;
    }
    const ConnectionState state = client_->state_.load();
    return state == ConnectionState::Connecting || state == ConnectionState::Connected;
}

// Stores without looking at the old state; callers that must not overwrite an end state test for
// it first. Observers run before this returns, and when a stalled send is the cause they run with
// socketLock_ held.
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

    // The state must already be Connecting or Connected here: from Idle the loop is never entered.
    // After the Fail above it is Failed, so control goes straight to CleanUp, which closes the
    // socket the constructor was given.
    bool loop = Usable();
    while (loop) {
        if (App::EngineShuttingDown()) {
            break;
        }
        const bool goOn = Usable();
        // Sending comes before the receive step, which may sleep for up to ReadableWaitMs.
        if (client_->sendMode_ == SendMode::Queued && QueuedBytes() > 0) {
            SendQueued(transport);
        }
        // Read only after the send, which may itself have ended the connection: a stalled peer
        // leaves Failed here and the loop stops without another read.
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
                // Another thread may have begun to disconnect while the connect step ran; only an
                // untouched Connecting may become Connected.
                if (client_->state_.load() == ConnectionState::Connecting) {
                    ChangeState(ConnectionState::Connected);
                }
                loop = goOn;
                break;
            case ConnectionState::Connected:
                loop = ReceiveStep(transport);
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
        // Before the socket is closed, because the TLS close notification still has to travel
        // through it.
        CloseTls();
        // The exchange leaves InvalidSocket behind, so the destructor does not close the same
        // descriptor a second time.
        const Platform::SocketHandle socket = socket_.exchange(Platform::InvalidSocket);
        if (socket != Platform::InvalidSocket) {
            Platform::CloseSocket(socket);
        }
    }
    if (client_ == nullptr) {
        return;
    }
    // Done after socketLock_ is released, so these observers are called without it.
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
    // Fetched straight after the wait, before another system call can replace the code.
    const int error = Platform::LastSocketError();
    // The connection may have been ended during the wait. That returns -1 without Fail, so a
    // deliberate disconnect is not recorded as an error.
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
        // A read that fails because another thread is already disconnecting must not turn that
        // state into Failed.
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
    // The pointer leads into the one receive buffer, which the next read overwrites, so the bytes
    // have to be used or copied before this call returns.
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
    SendPass pass(bytes, count);
    pass.Add(*this, transport);
    return pass.Run();
}

void Client::WorkerThread::BeginSendPass(int64_t now) {
    Platform::MutexLock hold(&socketLock_);
    stallBudget_.StartSend(now);
}

// *written counts this call alone. With count 1000 and a socket that takes 600 and then has no
// room, the result is Blocked with *written at 600, and the remaining 400 need another call. A
// count of 0 gives Done without touching the socket.
Client::WorkerThread::PassWrite Client::WorkerThread::WriteWithoutWaiting(const uint8_t* bytes, int count,
                                                                          Transport transport, int64_t now,
                                                                          int* written, int64_t* waitLeft) {
    *written = 0;
    Platform::MutexLock hold(&socketLock_);
    // One read is enough: CleanUp closes the socket only under the lock held here, so the value
    // stays this connection's for the whole loop.
    const Platform::SocketHandle socket = socket_.load();
    while (*written < count) {
        // Asked again on every turn, since the state can change without socketLock_.
        if (!Usable() || socket == Platform::InvalidSocket) {
            return PassWrite::Over;
        }
        bool tlsWouldBlock = false;  // the TLS library needs the socket to make progress
        const int sent = SendStep(socket, bytes + *written, count - *written, transport, &tlsWouldBlock);
        if (sent > 0) {
            *written += sent;
            stallBudget_.EndWait(now);
            continue;
        }
        if (sent == 0) {
            return PassWrite::Over;
        }
        const int error = Platform::LastSocketError();
        if (Platform::IsInterrupted(error)) {
            continue;
        }
        // The TLS library reports a lack of progress in its own way, and the system's error code
        // need not say would-block then, so its flag is tested as well.
        if (!tlsWouldBlock && !Platform::IsWouldBlock(error)) {
            return PassWrite::Over;
        }
        *waitLeft = stallBudget_.WaitLeft(now);
        return PassWrite::Blocked;
    }
    return PassWrite::Done;
}

void Client::WorkerThread::EndSendPass(int64_t now, bool stalled, int written) {
    {
        Platform::MutexLock hold(&socketLock_);
        // A connection that ended meanwhile on its own (the peer went away) keeps its end.
        if (stalled && Usable()) {
            // Still under socketLock_, so the worker cannot close the descriptor between the
            // change to Failed and the shutdown.
            EndStalledConnection();
        }
        stallBudget_.EndWait(now);
    }
    if (client_ != nullptr) {
        client_->bytesSent_.fetch_add(static_cast<uint32_t>(written));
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
        // Signalled after the append: a worker woken earlier could find the queue empty and go
        // back to sleep for up to ReadableWaitMs with the bytes waiting.
        wake_.Signal();
    }
    return appended;
}

void Client::WorkerThread::SendQueued(Transport transport) {
    ByteBuffer taken;
    {
        Platform::MutexLock hold(&mutex_);
        // Emptying the queue in one step lets other threads go on queueing during a slow send.
        // What they add goes out on a later pass, after these bytes, so the order is kept.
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
            socket = OpenDatagramSocket();
            break;
        case Transport::Bluetooth:
            socket = Platform::OpenBluetoothSocket();
            break;
        // A value outside the four transports still gets a socket here; ConnectStep then matches
        // no case and ends it as Failed.
        default:
            socket = Platform::OpenSocket(Platform::SocketKind::Stream);
            break;
    }
    if (socket == Platform::InvalidSocket || !Platform::SetNonBlocking(socket)) {
        if (socket != Platform::InvalidSocket) {
            // Closed on the spot because the socket has not reached socket_ yet, where CleanUp and
            // the destructor would look for it.
            Platform::CloseSocket(socket);
        }
        ChangeState(ConnectionState::Failed);
        return Platform::InvalidSocket;
    }
    return socket;
}

// Uses client_ without a null test: Run enters its loop only after Usable has found a client.
bool Client::WorkerThread::ConnectStep(Transport transport) {
    switch (transport) {
        case Transport::Tcp:
            return ConnectStream();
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

bool Client::WorkerThread::ReceiveStep(Transport transport) {
    switch (transport) {
        case Transport::Tcp:
        case Transport::Bluetooth:
            return ReceiveStream();
        case Transport::Tls:
            return ReceiveTls();
        case Transport::Udp:
            return ReceiveDatagrams();
    }
    // The state is left alone, so CleanUp turns Connected into Disconnected.
    return false;
}

int Client::WorkerThread::SendStep(Platform::SocketHandle socket, const uint8_t* bytes, int count, Transport transport,
                                   bool* tlsWouldBlock) {
    switch (transport) {
        case Transport::Tcp:
        case Transport::Bluetooth:
            return SendStream(socket, bytes, count);
        case Transport::Udp:
            return SendDatagram(socket, bytes, count);
        case Transport::Tls:
            return SendTls(bytes, count, tlsWouldBlock);
    }
    // WriteWithoutWaiting takes 0 as Over, so an unknown transport ends the write instead of
    // retrying it.
    return 0;
}

// Beside the worker, whose states it reads.
bool Client::WorkerEnded() const {
    QUIBS_CHECK_THREAD(mainThread_);
    // False also when there is no worker at all. The flag tells that the thread has finished,
    // which comes later than an end state such as Failed, because the clean-up still runs in
    // between.
    return worker_ != nullptr && (worker_->Flags() & IThread::ThreadFinished) != 0;
}

}  // namespace Quibs::Network
