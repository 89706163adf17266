/*
 * Checks LocalTime::Now against the C library's clock and checks the ranges of its month and
 * millisecond fields.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <time.h>

namespace Quibs::Platform {
namespace {

// The C library's local time, an oracle independent of GetLocalTime.
bool Matches(const LocalTime& t, time_t seconds) {
    tm parts{};
    if (localtime_s(&parts, &seconds) != 0) {
        return false;
    }
    // tm_year counts from 1900, so 124 means 2024, while tm_mon already runs from 0 to 11 and is
    // compared unshifted.
    return t.year == parts.tm_year + 1900 && t.month == parts.tm_mon && t.day == parts.tm_mday &&
           t.dayOfWeek == parts.tm_wday && t.hour == parts.tm_hour && t.minute == parts.tm_min &&
           t.second == parts.tm_sec;
}

TEST(LocalTimeWin32Test, NowIsTheWallClockInLocalTimeWithZeroBasedMonth) {
    // Two readings bracket the call, so a second that ticks over in between still leaves one of
    // them equal to now.
    const time_t before = time(nullptr);
    const LocalTime now = LocalTime::Now();
    const time_t after = time(nullptr);
    EXPECT_TRUE(Matches(now, before) || Matches(now, after))
        << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute << ":"
        << now.second;
    EXPECT_GE(now.month, 0);
    EXPECT_LE(now.month, 11);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace Quibs::Platform
