#pragma once

#include <cstdint>

namespace Quibs::Network {

// How long a connection's sends may wait, all told, for its peer to make room. The waits add up
// across sends; time forgives them slowly (forgiveRatio ms of time for each ms waited); once
// they reach limitMs the connection is to end. Pure arithmetic on the times the caller passes
// (steady-clock milliseconds), so that a test can drive it with a clock of its own.
//
// One owner: the worker guards it with its socket lock.
class SendStallBudget {
public:
    SendStallBudget(int64_t limitMs, int64_t forgiveRatio) : limitMs_(limitMs), forgiveRatio_(forgiveRatio) {}

    // A send begins at now: takes off what the time since the last forgiveness forgives.
    void StartSend(int64_t now);

    // The send cannot proceed at now: starts a wait (if none is running) and returns the
    // milliseconds left before the limit, counting this wait; 0 or less means give up.
    int64_t WaitLeft(int64_t now);

    // The send made progress, or ended, at now: a running wait is added to what was waited.
    void EndWait(int64_t now);

    // Milliseconds waited so far, less what time has forgiven.
    int64_t StalledMs() const { return stalledMs_; }

private:
    const int64_t limitMs_;
    const int64_t forgiveRatio_;
    int64_t stalledMs_ = 0;
    int64_t forgivenAt_ = -1;    // time up to which waits were forgiven; -1 before the first send
    int64_t blockedSince_ = -1;  // start of the running wait; -1 when none runs
};

}  // namespace Quibs::Network
