// Udp's steps: a socket bound to the client's port, its destination (a host, or the broadcast
// address when there is none), datagram sends to it, and the receipt of every waiting datagram.

#include "network/client_worker_thread.h"
#include "text/narrow_text.h"

namespace Quibs::Network {

Platform::SocketHandle Client::WorkerThread::OpenDatagramSocket() {
    const Platform::SocketHandle socket = Platform::OpenSocket(Platform::SocketKind::Datagram);
    if (socket == Platform::InvalidSocket) {
        return Platform::InvalidSocket;
    }
    (void)Platform::SetReuseAddress(socket);  // a refusal only makes the bind stricter
    Platform::IPv4Endpoint local;
    local.address = Platform::IPv4Any;
    local.port = static_cast<uint16_t>(port_);
    if (!Platform::Bind(socket, local)) {
        Platform::CloseSocket(socket);
        return Platform::InvalidSocket;
    }
    return socket;
}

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
        if (!Platform::SetBroadcast(socket_.load())) {
            ChangeState(ConnectionState::Failed);
            return false;
        }
        peerAddress_.address = Platform::IPv4Broadcast;
        peerAddress_.port = port;
    }
    return Usable();
}

bool Client::WorkerThread::ReceiveDatagrams() {
    if (!Usable()) {
        return false;
    }
    const Platform::SocketHandle socket = socket_.load();
    const int ready = wake_.WaitReadable(socket, ReadableWaitMs);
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
    while (true) {
        const int count = Platform::ReceiveFrom(socket, receiveBuffer_.get(), ReceiveBufferSize);
        const int error = Platform::LastSocketError();
        if (count > 0) {
            client_->OnReceive(receiveBuffer_.get(), count);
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

int Client::WorkerThread::SendDatagram(Platform::SocketHandle socket, const uint8_t* bytes, int count) {
    return Platform::SendTo(socket, bytes, count, peerAddress_);
}

}  // namespace Quibs::Network
