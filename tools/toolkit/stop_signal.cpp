/*
 * Hands stop handling to StopRequest and builds a sleep with a deadline on it, keeping no state
 * here.
 */
#include "stop_signal.h"

#include "platform/stop_request.h"

using Quibs::Platform::StopRequest;

bool StopSignal::Install(std::string* error) { return StopRequest::Install(error); }

bool StopSignal::Requested() { return StopRequest::Requested(); }

bool StopSignal::WaitReadable(Quibs::Platform::SocketHandle socket, int timeout_ms) {
    const int ready = StopRequest::WaitReadable(socket, timeout_ms);
    // The sign is tested first because a negative result could also have the Readable bit set.
    return ready > 0 && (ready & StopRequest::Readable) != 0;
}

bool StopSignal::SleepUntil(Clock::time_point deadline) {
    while (!Requested()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        // Rounded up, so 0.4 ms left waits 1 ms rather than 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        StopRequest::Wait(static_cast<int>(left));
    }
    return false;
}
