#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "telemetry/dashboard_frame.h"
#include "telemetry/telemetry_record.h"

// The frame ids the relay sends, in the order EncodeFrames returns them and the telemetry
// reader keeps its sent copies. The ids 4058 and 4059 are not used.
inline constexpr size_t FrameCount = 6;
inline constexpr std::array<uint32_t, FrameCount> FrameIds = {4057, 4060, 4061, 4062, 4063, 4064};

// Converts one telemetry record into the six dashboard frames, in FrameIds order.
//
// Single-precision arithmetic is rounded after every operation in the written order, and every
// conversion to an integer is range-checked first: any bytes at all in the record (NaNs,
// infinities, huge values) give the defined frame bytes, never undefined behaviour.
//
// Reads the record in place and keeps no state; safe to call from any thread. A record that
// changes while it is being read may give frames that mix old and new values.
std::array<DashboardFrame, FrameCount> EncodeFrames(const TelemetryRecord& record);
