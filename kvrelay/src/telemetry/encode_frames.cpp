#include "telemetry/encode_frames.h"

#include <bit>
#include <cmath>
#include <span>

#include "telemetry/telemetry_fields.h"

namespace {

// The fields each frame carries, from the block's description. Their types are checked here
// because the conversions below read them as the type written.
constexpr const TelemetryField& kRpm = Field("rpm");
constexpr const TelemetryField& kSpeed = Field("speed");
constexpr const TelemetryField& kCruiseSpeed = Field("cruise_speed");
constexpr const TelemetryField& kGear = Field("gear");
constexpr const TelemetryField& kSteering = Field("steering");
constexpr const TelemetryField& kThrottle = Field("throttle");
constexpr const TelemetryField& kBrake = Field("brake");
constexpr const TelemetryField& kClutch = Field("clutch");
constexpr const TelemetryField& kSpeedLimit = Field("speed_limit");
constexpr const TelemetryField& kFuelCapacity = Field("fuel_capacity");
constexpr const TelemetryField& kAirPressure = Field("air_pressure");
constexpr const TelemetryField& kOilTemp = Field("oil_temp");
constexpr const TelemetryField& kWaterTemp = Field("water_temp");
constexpr const TelemetryField& kBattery = Field("battery");
constexpr const TelemetryField& kOdometer = Field("odometer");
constexpr const TelemetryField& kFuel = Field("fuel");
constexpr const TelemetryField& kFuelRange = Field("fuel_range");
// The flag word of 4061, bit 0 first, and the five wear fractions of 4064, byte 0 first.
constexpr std::array<const TelemetryField*, 4> kFlags = {&Field("parking_brake"), &Field("motor_brake"),
                                                         &Field("lights"), &Field("cruise_control")};
constexpr std::array<const TelemetryField*, 5> kWear = {&Field("wear_engine"), &Field("wear_transmission"),
                                                        &Field("wear_cabin"), &Field("wear_chassis"),
                                                        &Field("wear_wheels")};

static_assert(kRpm.type == FieldType::kDouble);
static_assert(kGear.type == FieldType::kInt32);
static_assert(kSpeed.type == FieldType::kSingle && kCruiseSpeed.type == FieldType::kSingle &&
              kSteering.type == FieldType::kSingle && kThrottle.type == FieldType::kSingle &&
              kBrake.type == FieldType::kSingle && kClutch.type == FieldType::kSingle &&
              kSpeedLimit.type == FieldType::kSingle && kFuelCapacity.type == FieldType::kSingle &&
              kAirPressure.type == FieldType::kSingle && kOilTemp.type == FieldType::kSingle &&
              kWaterTemp.type == FieldType::kSingle && kBattery.type == FieldType::kSingle &&
              kOdometer.type == FieldType::kSingle && kFuel.type == FieldType::kSingle &&
              kFuelRange.type == FieldType::kSingle);
constexpr bool AllOfType(std::span<const TelemetryField* const> fields, FieldType type) {
    for (const TelemetryField* field : fields) {
        if (field->type != type) {
            return false;
        }
    }
    return true;
}
static_assert(AllOfType(kFlags, FieldType::kByte) && AllOfType(kWear, FieldType::kSingle));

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
        PutT16(d + 2, record.Single(kCruiseSpeed.offset));
        const float temperature = record.Single(kWaterTemp.offset) + k40;
        PutT16(d + 4, temperature);
        Put16(d + 6, 1000);
    }
    {  // 4060
        uint8_t* d = frames[1].data;
        const float tenths = record.Single(kBattery.offset) * k10;
        PutT16(d + 0, tenths);
        d[2] = Fraction(record.Single(kThrottle.offset));
        d[3] = Fraction(record.Single(kBrake.offset));
        d[4] = Fraction(record.Single(kClutch.offset));
        const float quotient = record.Single(kFuel.offset) / record.Single(kFuelCapacity.offset);
        d[5] = Fraction(quotient);
        d[6] = 188;
        // The low 8 bits of I + 1, computed unsigned so that the largest int32 wraps instead of
        // overflowing.
        const int32_t count = record.Int32(kGear.offset);
        d[7] = count < 0 ? 0 : static_cast<uint8_t>(static_cast<uint32_t>(count) + 1u);
    }
    {  // 4061
        uint8_t* d = frames[2].data;
        PutT16(d + 0, record.Single(kFuelRange.offset));
        PutT16(d + 2, record.Single(kFuel.offset));
        uint32_t flags = 0;
        for (size_t bit = 0; bit < kFlags.size(); ++bit) {
            if (record.Byte(kFlags[bit]->offset) != 0) {
                flags |= 1u << bit;
            }
        }
        Put32(d + 4, flags);
    }
    {  // 4062
        uint8_t* d = frames[3].data;
        const float bar = record.Single(kAirPressure.offset) * kPsiToBar;
        const float tenthsOfBar = bar * k10;
        PutT16(d + 0, tenthsOfBar);
        const float shifted = record.Single(kOilTemp.offset) + k100;
        const float shiftedTenths = shifted * k10;
        PutT16(d + 2, shiftedTenths);
        Put32(d + 4, static_cast<uint32_t>(static_cast<uint64_t>(T64(record.Single(kOdometer.offset)))));
    }
    {  // 4063
        uint8_t* d = frames[4].data;
        const float speed = std::fabs(record.Single(kSpeed.offset));
        const float kmh = speed * k3_6;
        const float tenthsKmh = kmh * k10;
        PutT16(d + 0, tenthsKmh);
        PutT16(d + 2, record.Double(kRpm.offset));  // truncated from the double itself
        const float product = record.Single(kSteering.offset) * k450;
        const float difference = k2000 - product;
        PutT16(d + 4, difference);
        PutT16(d + 6, record.Single(kSpeedLimit.offset));
    }
    {  // 4064
        uint8_t* d = frames[5].data;
        for (size_t i = 0; i < kWear.size(); ++i) {
            d[i] = Fraction(record.Single(kWear[i]->offset));
        }
    }
    return frames;
}
