#pragma once

#include <vector>

#include "telemetry/dashboard_frame.h"

// The values a dashboard frame carries, named and converted as the relay's description of the
// telemetry block gives them: every field whose frame place is in this frame, in the order of its
// bytes in the frame. Values are in the unit of the frame (km/h for the speed, bar for the air
// pressure, percent for fractions), flags are 0 or 1. Constant bytes carry no field and decode to
// nothing; so does a frame id the relay does not use.
struct DecodedField {
    const char* key;  // the field's name ("speed", "gear"), or the name of a derived value ("fuel_level")
    double value;
    int decimals;       // digits after the point that the frame's resolution justifies
    const char* unit;   // "" when the value has none
    bool flag = false;  // a flag of the frame's flag word: value 1 when set
};

std::vector<DecodedField> DecodeFrame(const DashboardFrame& frame);
