#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One line for a player whose dashboard does not connect: when the game's telemetry is there but
// no dashboard has connected DefaultDelayMs after the relay started, the relay says so once, with
// the address and port to enter and what to run to find out why:
//   No dashboard has connected yet. Enter 192.168.1.20 and port 35000 in the dashboard app; if it
//   cannot connect, run kvrelay --check
// It is said at most once in the relay's life, and never once a dashboard has connected. Until
// the delay has passed nothing is looked at; after it, the telemetry is looked for at most once a
// ProbeIntervalMs (while no dashboard is connected the relay's reader does not look for it).
//
// Thread rule: one thread, the relay's loop.
class IdleNotice {
public:
    static constexpr int64_t DefaultDelayMs = 120000;
    static constexpr int64_t ProbeIntervalMs = 1000;

    // The delay: DefaultDelayMs, or a shorter one from the environment variable
    // KVRELAY_IDLE_NOTICE_MS (decimal milliseconds, 1 to DefaultDelayMs), which exists for the
    // end-to-end tests only, so that they need not wait two minutes. Anything else in it is
    // ignored.
    static int64_t DelayFromEnvironment();

    // What the notice asks of the relay.
    struct Hooks {
        std::function<int64_t()> nowMs;               // a steady clock, in milliseconds
        std::function<bool()> telemetryPresent;       // the game's block is there and readable
        std::function<void(const std::string&)> say;  // shows the line on the screen and logs it
        // A dashboard connected after the line was said: where the screen still shows it, it no
        // longer holds. May be empty.
        std::function<void()> withdraw;
    };

    // The delay runs from now (hooks.nowMs). address: the address to enter; empty when none is
    // known.
    IdleNotice(int64_t delayMs, std::string address, int32_t port, Hooks hooks);

    // Called on every pass of the relay's loop, with whether a dashboard has ever connected.
    void Tick(bool dashboardConnected);

    // The line was said, or a dashboard connected first: nothing more will be said (a line said
    // is still withdrawn once a dashboard comes).
    bool Done() const { return done_; }

    // The line, for the address (or, without one, this computer's address in words) and port.
    static std::string Text(const std::string& address, int32_t port);

private:
    const int64_t delayMs_;
    const std::string address_;
    const int32_t port_;
    Hooks hooks_;
    int64_t startMs_ = 0;
    bool probed_ = false;
    int64_t lastProbeMs_ = 0;
    bool done_ = false;
    bool said_ = false;
    bool withdrawn_ = false;
};
