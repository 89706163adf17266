#include "platform/local_time.h"

#include <windows.h>

// The Windows form: GetLocalTime, which cannot fail. Its month counts from 1, the engine's
// from 0; both count the days of the week from Sunday.

namespace Quibs::Platform {

LocalTime LocalTime::Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime result;
    result.year = now.wYear;
    result.month = now.wMonth - 1;
    result.day = now.wDay;
    result.dayOfWeek = now.wDayOfWeek;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.millisecond = now.wMilliseconds;
    return result;
}

}  // namespace Quibs::Platform
