// The parts of a connect step that the connecting transports share: the client's budget, the
// wait of a connect that did not finish at once, and how a step's outcome becomes the state.

#include "app/engine_state.h"
#include "network/client_worker_thread.h"

namespace Quibs::Network {

int Client::WorkerThread::ConnectBudgetSeconds() const {
    return client_ != nullptr ? client_->connectTimeout_ : DefaultConnectTimeoutSeconds;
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
        if (!Usable() || App::EngineShuttingDown()) {
            return false;
        }
        budgetMs -= ConnectWaitSliceMs;
        if (budgetMs <= 0) {
            return false;
        }
    }
}

bool Client::WorkerThread::SettleConnect(bool succeeded) {
    // A worker that is no longer usable has been stopped or has ended already: its state says so.
    if (!Usable()) {
        return false;
    }
    if (!succeeded) {
        // Reported as Failed: a client left in Connecting with its worker gone would never end.
        ChangeState(ConnectionState::Failed);
        return false;
    }
    return true;
}

}  // namespace Quibs::Network
