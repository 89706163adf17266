#include "network/send_pass.h"

#include <algorithm>

#include "core/timing.h"
#include "platform/socket.h"

namespace Quibs::Network {

bool SendPass::Add(Client& client) {
    if (client.sendMode_ != SendMode::Direct || client.state_.load() != ConnectionState::Connected ||
        client.worker_ == nullptr || !client.worker_->Usable()) {
        return false;
    }
    Add(*client.worker_, client.transport_);
    return true;
}

void SendPass::Add(Client::WorkerThread& worker, Transport transport) {
    Receiver receiver;
    receiver.worker = &worker;
    receiver.transport = transport;
    receivers_.push_back(receiver);
}

void SendPass::Serve(Receiver& receiver, int64_t now) {
    int written = 0;
    int64_t waitLeft = 0;
    receiver.state = receiver.worker->WriteWithoutWaiting(bytes_ + receiver.sent, count_ - receiver.sent,
                                                          receiver.transport, now, &written, &waitLeft);
    receiver.sent += written;
    if (receiver.state == PassWrite::Blocked) {
        // While a receiver stays blocked, now + waitLeft stays where it was: its budget runs down
        // with the time. It moves on only by the time a receiver spent writing.
        deadline_ = std::min(std::max(deadline_, now + waitLeft), cap_);
    }
}

int SendPass::Run() {
    if (bytes_ == nullptr || count_ <= 0) {
        return 0;
    }
    int64_t now = NowMilliseconds();
    deadline_ = now;
    // However the receivers' budgets move, one pass never waits longer than one budget in all.
    cap_ = now + Client::WorkerThread::SendStallLimitMs;
    for (Receiver& receiver : receivers_) {
        receiver.worker->BeginSendPass(now);
    }
    // First every receiver, as far as it takes the bytes without a wait.
    for (Receiver& receiver : receivers_) {
        Serve(receiver, now);
    }
    // Then the ones with bytes left, in one wait for any of them to have room, until the deadline.
    std::vector<Platform::SocketHandle> blocked;
    for (;;) {
        blocked.clear();
        for (const Receiver& receiver : receivers_) {
            if (receiver.state == PassWrite::Blocked) {
                blocked.push_back(receiver.worker->SocketForWait());
            }
        }
        now = NowMilliseconds();
        if (blocked.empty() || now >= deadline_) {
            break;
        }
        const int slice = static_cast<int>(std::min<int64_t>(deadline_ - now, Client::WorkerThread::SendWaitSliceMs));
        if (Platform::WaitAnyWritable(blocked.data(), static_cast<int>(blocked.size()), slice) < 0 &&
            !Platform::IsInterrupted(Platform::LastSocketError())) {
            SleepMilliseconds(static_cast<uint32_t>(slice));  // the wait itself failed: pace the retries
        }
        now = NowMilliseconds();
        for (Receiver& receiver : receivers_) {
            if (receiver.state == PassWrite::Blocked) {
                Serve(receiver, now);
            }
        }
    }
    // The ones still blocked end together, as stalled.
    now = NowMilliseconds();
    int total = 0;
    for (Receiver& receiver : receivers_) {
        receiver.worker->EndSendPass(now, receiver.state == PassWrite::Blocked, receiver.sent);
        total += receiver.sent;
    }
    return total;
}

}  // namespace Quibs::Network
