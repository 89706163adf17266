#pragma once

#include <cstdint>

namespace Quibs {

// A moment of the steady clock (see timing.h), in nanoseconds. A plain value: copy it freely;
// one object is used by one thread at a time.
struct TimePoint {
    int64_t nanoseconds = 0;

    // Stores the current steady-clock time. Any thread, on an object no other thread uses.
    void Reset();
};

}  // namespace Quibs
