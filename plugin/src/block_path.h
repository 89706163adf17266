#pragma once

#include <array>
#include <cstddef>

#include "telemetry/telemetry_record.h"

// The block's name after a folder or prefix ("/dev/shm/" + "KVETS2_PLUGIN"), made when the plugin
// is compiled, so that the name is written only where the relay's description of the block has it.
constexpr std::array<char, 64> BlockPath(const char* prefix) {
    std::array<char, 64> path = {};
    size_t n = 0;
    for (const char* p = prefix; *p != '\0'; ++p) {
        path[n++] = *p;
    }
    for (const char* p = TelemetryRecord::BlockName; *p != '\0'; ++p) {
        path[n++] = *p;
    }
    return path;
}
