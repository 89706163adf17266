#include "encode_frames.h"

#include <bit>
#include <cmath>

namespace {

// Field offsets in the telemetry block.
constexpr size_t kSpeed = 41;            // single, metres per second
constexpr size_t kField45 = 45;          // single
constexpr size_t kField49 = 49;          // int32
constexpr size_t kField53 = 53;          // single
constexpr size_t kField57 = 57;          // single, fraction
constexpr size_t kField61 = 61;          // single, fraction
constexpr size_t kField65 = 65;          // single, fraction
constexpr size_t kField141 = 141;        // single
constexpr size_t kDivisor145 = 145;      // single, divisor of frame 4060 byte 5
constexpr size_t kPressurePsi = 158;     // single
constexpr size_t kField163 = 163;        // single
constexpr size_t kTemperature = 167;     // single, sent with a +40 offset
constexpr size_t kField172 = 172;        // single
constexpr size_t kFlag0 = 177;           // byte
constexpr size_t kFlag1 = 178;           // byte
constexpr size_t kFlag2 = 179;           // byte
constexpr size_t kField180 = 180;        // single, sent as the low 32 bits of a 64-bit integer
constexpr size_t kFlag3 = 188;           // byte
constexpr size_t kFraction189 = 189;     // five singles, fractions, frame 4064 bytes 0 to 4
constexpr size_t kField209 = 209;        // single, also the dividend of frame 4060 byte 5
constexpr size_t kField213 = 213;        // single
constexpr size_t kDouble17 = 17;         // double

// The single-precision constants. Written as float literals; the bit patterns pin the two that
// are not exact so that a change of spelling cannot change the frames.
constexpr float k10 = 10.0f;
constexpr float k100 = 100.0f;
constexpr float k2 = 2.0f;
constexpr float k40 = 40.0f;
constexpr float k450 = 450.0f;
constexpr float k2000 = 2000.0f;
constexpr float k3_6 = 3.6f;
constexpr float kPsiToBar = 0.0689476f;
static_assert(std::bit_cast<uint32_t>(k3_6) == 0x40666666);
static_assert(std::bit_cast<uint32_t>(kPsiToBar) == 0x3D8D3466);

// Conversions to integers by truncation toward zero. A NaN, an infinity or a value whose
// truncation falls outside the target type gives the type's most negative value, which is what
// the hardware's truncating conversion gives; the range is tested before the cast, which would
// otherwise be undefined behaviour. The tests are written so that a NaN fails them.
// Singles are widened to double exactly, so one version serves both widths.
int32_t T(double x) {
    if (x > -2147483649.0 && x < 2147483648.0) {
        return static_cast<int32_t>(x);
    }
    return INT32_MIN;
}

int64_t T64(double x) {
    // -2^63 is exact in double and truncates to itself; the next double below it is out of range.
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) {
        return static_cast<int64_t>(x);
    }
    return INT64_MIN;
}

// Writers of the frame's data bytes, least significant byte first.
void Put16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* out, uint32_t value) {
    Put16(out, value);
    Put16(out + 2, value >> 16);
}

void PutT16(uint8_t* out, double x) { Put16(out, static_cast<uint32_t>(T(x))); }
uint8_t T8(double x) { return static_cast<uint8_t>(static_cast<uint32_t>(T(x))); }

// v × 100 × 2, each step rounded to single precision: maps a fraction 0 to 1 onto 0 to 200.
uint8_t Fraction(float v) {
    const float hundredths = v * k100;
    const float halfPercent = hundredths * k2;
    return T8(halfPercent);
}

}  // namespace

std::array<DashboardFrame, FrameCount> EncodeFrames(const TelemetryRecord& record) {
    std::array<DashboardFrame, FrameCount> frames;
    for (size_t i = 0; i < FrameCount; ++i) {
        frames[i] = DashboardFrame::WithId(FrameIds[i]);
    }

    {  // 4057
        uint8_t* d = frames[0].data;
        Put16(d + 0, 1000);
        PutT16(d + 2, record.Single(kField45));
        const float temperature = record.Single(kTemperature) + k40;
        PutT16(d + 4, temperature);
        Put16(d + 6, 1000);
    }
    {  // 4060
        uint8_t* d = frames[1].data;
        const float tenths = record.Single(kField172) * k10;
        PutT16(d + 0, tenths);
        d[2] = Fraction(record.Single(kField57));
        d[3] = Fraction(record.Single(kField61));
        d[4] = Fraction(record.Single(kField65));
        const float quotient = record.Single(kField209) / record.Single(kDivisor145);
        d[5] = Fraction(quotient);
        d[6] = 188;
        // The low 8 bits of I + 1, computed unsigned so that the largest int32 wraps instead of
        // overflowing.
        const int32_t count = record.Int32(kField49);
        d[7] = count < 0 ? 0 : static_cast<uint8_t>(static_cast<uint32_t>(count) + 1u);
    }
    {  // 4061
        uint8_t* d = frames[2].data;
        PutT16(d + 0, record.Single(kField213));
        PutT16(d + 2, record.Single(kField209));
        uint32_t flags = 0;
        if (record.Byte(kFlag0) != 0) flags |= 1u << 0;
        if (record.Byte(kFlag1) != 0) flags |= 1u << 1;
        if (record.Byte(kFlag2) != 0) flags |= 1u << 2;
        if (record.Byte(kFlag3) != 0) flags |= 1u << 3;
        Put32(d + 4, flags);
    }
    {  // 4062
        uint8_t* d = frames[3].data;
        const float bar = record.Single(kPressurePsi) * kPsiToBar;
        const float tenthsOfBar = bar * k10;
        PutT16(d + 0, tenthsOfBar);
        const float shifted = record.Single(kField163) + k100;
        const float shiftedTenths = shifted * k10;
        PutT16(d + 2, shiftedTenths);
        Put32(d + 4, static_cast<uint32_t>(static_cast<uint64_t>(T64(record.Single(kField180)))));
    }
    {  // 4063
        uint8_t* d = frames[4].data;
        const float speed = std::fabs(record.Single(kSpeed));
        const float kmh = speed * k3_6;
        const float tenthsKmh = kmh * k10;
        PutT16(d + 0, tenthsKmh);
        PutT16(d + 2, record.Double(kDouble17));  // truncated from the double itself
        const float product = record.Single(kField53) * k450;
        const float difference = k2000 - product;
        PutT16(d + 4, difference);
        PutT16(d + 6, record.Single(kField141));
    }
    {  // 4064
        uint8_t* d = frames[5].data;
        for (size_t i = 0; i < 5; ++i) {
            d[i] = Fraction(record.Single(kFraction189 + 4 * i));
        }
    }
    return frames;
}
