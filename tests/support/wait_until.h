#pragma once

#include <chrono>
#include <thread>

namespace Quibs::Testing {

// Bound of a wait that a loaded machine (sanitizer builds, every core busy) stretches far beyond
// its usual length. Like every bound, it only keeps a broken case from hanging.
inline constexpr int LoadedWaitMs = 60000;

// Polls `condition` until it holds or `bound` has passed, pausing `pause` between tries; true when
// it held. The condition is tried once more at the end, so a bound that ran out while the machine
// was busy elsewhere still sees a condition that has come true. For tests that wait on something
// they cannot be told about: the bound only keeps a broken case from hanging, it is never a
// measure of speed.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds bound = std::chrono::milliseconds(10000),
               std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(pause);
    }
    return condition();
}

}  // namespace Quibs::Testing
