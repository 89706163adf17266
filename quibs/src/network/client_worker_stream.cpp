// Tcp's steps: resolving the host and connecting, one read per readable wait, plain writes.
// Bluetooth reads and writes its RFCOMM socket, a byte stream too, through the same steps.

#include <string>

#include "core/timing.h"
#include "network/client_worker_thread.h"
#include "text/narrow_text.h"

namespace Quibs::Network {

bool Client::WorkerThread::ConnectStream() {
    if (!Usable()) {
        return false;
    }
    ChangeState(ConnectionState::Connecting);
    const int budget = ConnectBudgetSeconds();
    SleepMilliseconds(1);

    const std::string narrow = NarrowText(client_->host_);
    uint32_t address = 0;
    const bool resolved = Platform::ResolveIPv4(narrow.data(), Platform::SocketKind::Stream, &address);
    if (!SettleConnect(resolved)) {
        return false;
    }

    Platform::IPv4Endpoint peer;
    peer.address = address;
    peer.port = static_cast<uint16_t>(port_);
    return SettleConnect(ConnectWithTimeout(peer, budget));
}

bool Client::WorkerThread::ConnectWithTimeout(const Platform::IPv4Endpoint& peer, int budgetSeconds) {
    const bool connected = Platform::Connect(socket_.load(), peer);
    const int error = Platform::LastSocketError();
    return FinishConnect(Transport::Tcp, connected, error, budgetSeconds);
}

bool Client::WorkerThread::ReceiveStream() {
    const int ready = WaitReadable();
    if (ready <= 0) {
        return ready == 0;  // 0: nothing yet, back to the loop; -1: the loop ends
    }
    const int count = Platform::Receive(socket_.load(), receiveBuffer_.get(), ReceiveBufferSize);
    const int error = Platform::LastSocketError();
    return DeliverRead(count, Platform::IsWouldBlock(error) || Platform::IsInterrupted(error), error);
}

int Client::WorkerThread::SendStream(Platform::SocketHandle socket, const uint8_t* bytes, int count) {
    return Platform::Send(socket, bytes, count);
}

}  // namespace Quibs::Network
