/*
 * Stamps a time point with the steady clock's current reading.
 */
#include "core/time_point.h"

#include "core/timing.h"

namespace Quibs {

void TimePoint::Reset() { nanoseconds = NowNanoseconds(); }

}  // namespace Quibs
