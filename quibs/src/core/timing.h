#pragma once

#include <cstdint>

// Steady-clock time and sleep. The steady clock is the system's monotonic high-resolution
// counter as the standard library's steady clock provides it: it never goes backwards and does
// not follow changes of the wall-clock time. All three functions are safe to call from any thread.

namespace Quibs {

// Nanoseconds of the steady clock since an unspecified start.
int64_t NowNanoseconds();

// NowNanoseconds() / 1,000,000, truncating.
int64_t NowMilliseconds();

// Returns once at least ms milliseconds of steady-clock time have passed (0: at once). The
// system is asked for at most one day per sleep; the deadline saturates instead of overflowing.
void SleepMilliseconds(uint32_t ms);

}  // namespace Quibs
