#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <ctime>

namespace Quibs::Platform {
namespace {

// The C library's local time, an oracle independent of the system call behind LocalTime::Now.
// std::localtime's shared result is read at once, on the test's only thread.
bool Matches(const LocalTime& t, time_t seconds) {
    const tm* local = std::localtime(&seconds);
    if (local == nullptr) {
        return false;
    }
    const tm parts = *local;
    return t.year == parts.tm_year + 1900 && t.month == parts.tm_mon && t.day == parts.tm_mday &&
           t.dayOfWeek == parts.tm_wday && t.hour == parts.tm_hour && t.minute == parts.tm_min &&
           t.second == parts.tm_sec;
}

TEST(LocalTimeTest, NowIsTheWallClockInLocalTimeWithZeroBasedMonth) {
    // The record is read between two readings of the system clock; it matches one of them
    // (they differ only when a second boundary falls in between).
    const time_t before = time(nullptr);
    const LocalTime now = LocalTime::Now();
    const time_t after = time(nullptr);
    EXPECT_TRUE(Matches(now, before) || Matches(now, after))
        << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":" << now.minute << ":" << now.second;
    EXPECT_GE(now.month, 0);
    EXPECT_LE(now.month, 11);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace Quibs::Platform
