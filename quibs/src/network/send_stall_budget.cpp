/*
 * Keeps one total of blocked time: WaitLeft opens a wait, EndWait books it, and StartSend shrinks
 * the total as time passes.
 */
#include "network/send_stall_budget.h"

#include <algorithm>

namespace Quibs::Network {

void SendStallBudget::StartSend(int64_t now) {
    blockedSince_ = -1;
    if (forgivenAt_ < 0) {
        forgivenAt_ = now;
        return;
    }
    const int64_t forgiven = (now - forgivenAt_) / forgiveRatio_;
    if (forgiven > 0) {
        stalledMs_ = std::max<int64_t>(0, stalledMs_ - forgiven);
        // Advances only by the time spent, so the remainder still counts: at ratio 10, 25 ms
        // forgives 2 and carries 5.
        forgivenAt_ += forgiven * forgiveRatio_;
    }
}

int64_t SendStallBudget::WaitLeft(int64_t now) {
    if (blockedSince_ < 0) {
        blockedSince_ = now;
    }
    return limitMs_ - (stalledMs_ + (now - blockedSince_));
}

void SendStallBudget::EndWait(int64_t now) {
    if (blockedSince_ >= 0) {
        stalledMs_ += now - blockedSince_;
        blockedSince_ = -1;
    }
}

}  // namespace Quibs::Network
