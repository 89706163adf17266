#pragma once

#include <cstddef>
#include <cstdint>

#include "telemetry/telemetry_record.h"

// The layout of a kvsim recording (described for users in docs/tools.md, "Recording format").
// All integers are little-endian.
//
//   header, 16 bytes:
//     0   8  magic "KVSIMREC"
//     8   4  format version (1)
//     12  4  record size: the bytes of block per sample (253)
//   then one or more samples, each 8 + record size bytes:
//     0   8  time of the sample in microseconds since the recording started (never decreasing)
//     8  253 the block as it was read
//
// A file is accepted only when its magic, version and record size are these, its length is the
// header plus a whole number (at least one) of samples, and its times never go back.
namespace RecordingFormat {

inline constexpr char kMagic[8] = {'K', 'V', 'S', 'I', 'M', 'R', 'E', 'C'};
inline constexpr uint32_t kVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kTimeSize = 8;
inline constexpr size_t kSampleSize = kTimeSize + TelemetryRecord::Size;

}  // namespace RecordingFormat
