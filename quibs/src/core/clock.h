#pragma once

#include <cstdint>

namespace Quibs {

// The time a part of the program paces itself by: what it reads as now and how it waits. The
// program runs on the steady clock (timing.h); a test hands the part a clock of its own, which it
// advances, so that the part's waits of seconds take none of the test's time and what happens
// after them is checked against the clock's time instead of the machine's.
//
// Thread rule: Steady() may be used from any thread; an implementation states its own.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an unspecified start; never goes backwards.
    virtual int64_t NowMilliseconds() = 0;
    // Returns once at least ms milliseconds of this clock's time have passed (0: at once).
    virtual void SleepMilliseconds(uint32_t ms) = 0;

    // The steady clock of timing.h. Lives as long as the program.
    static Clock& Steady();
};

}  // namespace Quibs
