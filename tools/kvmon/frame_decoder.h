#pragma once

#include <vector>

#include "dashboard_frame.h"

// The values a dashboard frame carries, as far as the frame format gives them a meaning: the
// speed in km/h (4063 bytes 0-1, tenths), the pressure in bar (4062 bytes 0-1, tenths), the
// temperature in degrees (4057 bytes 4-5, sent 40 higher), the fractions sent in half percent
// steps (4060 bytes 2-5, 4064 bytes 0-4) and the flag word of 4061. Every other byte range is
// given raw, as the unsigned 8-, 16- or 32-bit value it holds (little-endian). A frame id the
// relay does not use decodes to nothing.
struct DecodedField {
    enum class Kind { kNumber, kFlags };

    const char* key;    // stable name for scripts: "speed_kmh", "u16_2_3" (bytes 2-3), "percent_4"
    double value;
    int decimals;       // digits after the point when shown
    const char* unit;   // "" when the value has none
    Kind kind = Kind::kNumber;
};

std::vector<DecodedField> DecodeFrame(const DashboardFrame& frame);
