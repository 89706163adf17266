#include "network/server_listen_thread.h"

#include "io/log_message.h"
#include "network/listen_thread_owners.h"
#include "network/network.h"

namespace Quibs::Network {

Server::ListenThread::~ListenThread() {
    StopForDestruction();
    const Platform::SocketHandle socket = socket_.exchange(Platform::InvalidSocket);
    if (socket != Platform::InvalidSocket) {
        Platform::CloseSocket(socket);
    }
    boundPort_.store(0);
}

void Server::ListenThread::RecordOpenError() {
    // Taken before the log line, whose delivery may overwrite the thread's last error.
    const int error = Platform::LastSocketError();
    openError_.store(error != 0 ? error : -1);
}

bool Server::ListenThread::OpenSocket(int32_t port) {
    const Platform::SocketHandle socket = Platform::OpenSocket(Platform::SocketKind::Stream);
    if (socket == Platform::InvalidSocket) {
        RecordOpenError();
        QUIBS_LOG(LogLevel::Error, u"socket failed with error: %s", ErrorText());
        return false;
    }
    Platform::SetReuseAddress(socket);  // result ignored: the bind reports what matters

    Platform::IPv4Endpoint local;
    local.address = Platform::IPv4Any;
    local.port = static_cast<uint16_t>(port);
    if (!Platform::Bind(socket, local)) {
        // Recorded before CloseSocket as well, since closing may replace the error that bind left.
        RecordOpenError();
        QUIBS_LOG(LogLevel::Error, u"bind failed with error: %s", ErrorText());
        Platform::CloseSocket(socket);
        return false;
    }
    if (!Platform::Listen(socket, Backlog)) {
        RecordOpenError();
        QUIBS_LOG(LogLevel::Error, u"listen failed with error: %s", ErrorText());
        Platform::CloseSocket(socket);
        return false;
    }
    Platform::IPv4Endpoint bound;
    if (Platform::GetLocalEndpoint(socket, &bound)) {
        boundPort_.store(bound.port);
    }
    // Stored only once listening has succeeded; until then the handle is local and each failing
    // branch closes it itself.
    socket_.store(socket);
    return true;
}

void Server::ListenThread::Run() {
    Server* server = ListenThreadOwners::Find(this);
    if (server == nullptr) {
        return;
    }
    if (!OpenSocket(server->Port())) {
        return;
    }

    while (IsRunning() && socket_.load() != Platform::InvalidSocket) {
        const int ready = Platform::WaitReadable(socket_.load(), AcceptWaitMs);
        server = ListenThreadOwners::Find(this);
        if (server == nullptr || ready <= 0) {
            continue;
        }
        Platform::IPv4Endpoint peer;
        const Platform::SocketHandle accepted = Platform::Accept(socket_.load(), &peer);
        if (accepted == Platform::InvalidSocket) {
            // The connection stays queued when the process is out of descriptors or memory, and
            // the socket stays readable: trying again at once would spin a core until the
            // shortage ends. A stop request still ends the pause at once. Any other failure
            // (a connection aborted while queued) is over with that connection.
            if (Platform::IsResourceShortage(Platform::LastSocketError())) {
                WaitForWakeup(AcceptRetryMs);
            }
            continue;
        }
        // A dashboard that vanishes without a word (it left the network) would otherwise hold
        // its place for as long as the system keeps retrying, many minutes. Without the option
        // the connection still works; only such an end is noticed later.
        Platform::SetDeadPeerTimeout(accepted, DeadPeerSeconds);
        server = ListenThreadOwners::Find(this);
        const bool take = socket_.load() != Platform::InvalidSocket && server != nullptr && IsRunning();
        if (!take || !server->AcceptClient(accepted, &peer)) {
            Platform::CloseSocket(accepted);
        }
    }

    const Platform::SocketHandle socket = socket_.exchange(Platform::InvalidSocket);
    if (socket != Platform::InvalidSocket) {
        Platform::CloseSocket(socket);
    }
    boundPort_.store(0);
}

}  // namespace Quibs::Network
