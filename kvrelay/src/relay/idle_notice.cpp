/*
 * Each pass of the relay's loop goes through Tick, which tests for a connected dashboard, then the
 * delay, then the probe interval, and calls telemetryPresent last. Both saying the line and seeing
 * a dashboard first set done_, which ends the probing.
 */
#include "relay/idle_notice.h"

#include <cstdlib>
#include <utility>

#include "text/decimal_number.h"

int64_t IdleNotice::DelayFromEnvironment() {
    const char* text = std::getenv("KVRELAY_IDLE_NOTICE_MS");
    if (text == nullptr) return DefaultDelayMs;
    return Quibs::ParseDecimal(text, 1, DefaultDelayMs).value_or(DefaultDelayMs);
}

IdleNotice::IdleNotice(int64_t delayMs, std::string address, int32_t port, Hooks hooks)
    : delayMs_(delayMs), address_(std::move(address)), port_(port), hooks_(std::move(hooks)) {
    startMs_ = hooks_.nowMs();
}

void IdleNotice::Tick(bool dashboardConnected) {
    // Stands before the done_ test because saying the line sets done_ as well: behind it, the
    // withdrawal would never be reached.
    if (said_ && !withdrawn_ && dashboardConnected) {
        withdrawn_ = true;
        if (hooks_.withdraw) hooks_.withdraw();
        return;
    }
    if (done_) return;
    if (dashboardConnected) {
        done_ = true;
        return;
    }
    const int64_t now = hooks_.nowMs();
    if (now - startMs_ < delayMs_) return;
    // Counted from the start, a fruitless probe at 120000 ms makes a pass at 120400 return here;
    // one at 121000 probes again.
    if (probed_ && now - lastProbeMs_ < ProbeIntervalMs) return;
    probed_ = true;
    lastProbeMs_ = now;
    if (!hooks_.telemetryPresent()) return;
    done_ = true;
    said_ = true;
    hooks_.say(Text(address_, port_));
}

std::string IdleNotice::Text(const std::string& address, int32_t port) {
    return "No dashboard has connected yet. Enter " + (address.empty() ? "this computer's address" : address) +
           " and port " + std::to_string(port) + " in the dashboard app; if it cannot connect, run kvrelay --check";
}
