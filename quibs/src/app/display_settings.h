#pragma once

#include <cstdint>

namespace Quibs::App {

// Where and how the application's window is shown. The engine runs headless here, so these are
// only recorded (from the caller, or from the description of monitor 0).
struct DisplaySettings {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t monitorIndex = 0;
    bool fullscreen = true;
    bool portrait = false;  // height at least width

    bool operator==(const DisplaySettings&) const = default;
};

}  // namespace Quibs::App
