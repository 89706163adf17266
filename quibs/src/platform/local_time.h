#pragma once

#include <cstdint>

namespace Quibs::Platform {

// The broken-down local time that the log's time stamps are made of. The fields and their
// order are part of the engine's interface.
struct LocalTime {
    int32_t year = 0;         // e.g. 2025
    int32_t month = 0;        // 0-11, January is 0
    int32_t day = 0;          // day of month, 1-31
    int32_t dayOfWeek = 0;    // 0-6, Sunday is 0
    int32_t hour = 0;         // 0-23
    int32_t minute = 0;       // 0-59
    int32_t second = 0;       // 0-59 (60 only for a leap second the system reports)
    int32_t millisecond = 0;  // 0-999

    // The current wall-clock time in the process's time zone. Safe to call from any thread.
    // If the system cannot give or convert the time, every field is 0 (year 0 never occurs
    // otherwise), so a reader of the stamp can tell.
    static LocalTime Now();
};

}  // namespace Quibs::Platform
