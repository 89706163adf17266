#include "platform/local_time.h"

#include <time.h>

namespace Quibs::Platform {

LocalTime LocalTime::Now() {
    LocalTime result;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return result;
    }
    tm parts{};
    // localtime_r reads the time zone the first time it runs (glibc sets it up once per process).
    if (localtime_r(&now.tv_sec, &parts) == nullptr) {
        return result;
    }
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon;
    result.day = parts.tm_mday;
    result.dayOfWeek = parts.tm_wday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    result.millisecond = static_cast<int32_t>(now.tv_nsec / 1000000);
    return result;
}

}  // namespace Quibs::Platform
