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
    const int ready = WaitReadable();
    if (ready <= 0) {
        return ready == 0;  // 0: nothing yet, back to the loop; -1: the loop ends
    }
    // Every datagram that waits, one read each, until the socket has none left.
    while (true) {
        const int count = Platform::ReceiveFrom(socket_.load(), receiveBuffer_.get(), ReceiveBufferSize);
        const int error = Platform::LastSocketError();
        if (!DeliverRead(count, Platform::IsWouldBlock(error) || Platform::IsInterrupted(error), error)) {
            return false;
        }
        if (count < 0) {
            return true;  // none left (or a signal cut the read short): back to the loop
        }
    }
}

int Client::WorkerThread::SendDatagram(Platform::SocketHandle socket, const uint8_t* bytes, int count) {
    return Platform::SendTo(socket, bytes, count, peerAddress_);
}

}  // namespace Quibs::Network
