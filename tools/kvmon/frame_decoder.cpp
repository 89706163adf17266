#include "frame_decoder.h"

#include <cstdint>

namespace {

double U8(const DashboardFrame& frame, int at) { return frame.data[at]; }

double U16(const DashboardFrame& frame, int at) {
    return static_cast<uint16_t>(frame.data[at] | frame.data[at + 1] << 8);
}

double S16(const DashboardFrame& frame, int at) {
    return static_cast<int16_t>(static_cast<uint16_t>(frame.data[at] | frame.data[at + 1] << 8));
}

double U32(const DashboardFrame& frame, int at) {
    return static_cast<uint32_t>(frame.data[at]) | static_cast<uint32_t>(frame.data[at + 1]) << 8 |
           static_cast<uint32_t>(frame.data[at + 2]) << 16 | static_cast<uint32_t>(frame.data[at + 3]) << 24;
}

// A fraction 0.0 to 1.0 goes out as 0 to 200.
DecodedField Percent(const DashboardFrame& frame, const char* key, int at) {
    return {key, U8(frame, at) / 2.0, 1, "%"};
}

DecodedField Raw8(const DashboardFrame& frame, const char* key, int at) { return {key, U8(frame, at), 0, ""}; }

DecodedField Raw16(const DashboardFrame& frame, const char* key, int at) {
    return {key, U16(frame, at), 0, ""};
}

}  // namespace

std::vector<DecodedField> DecodeFrame(const DashboardFrame& frame) {
    switch (frame.id) {
        case 4057:
            return {Raw16(frame, "u16_0_1", 0), Raw16(frame, "u16_2_3", 2),
                    {"temperature_c", S16(frame, 4) - 40.0, 0, "°C"}, Raw16(frame, "u16_6_7", 6)};
        case 4060:
            return {Raw16(frame, "u16_0_1", 0),     Percent(frame, "percent_2", 2), Percent(frame, "percent_3", 3),
                    Percent(frame, "percent_4", 4), Percent(frame, "percent_5", 5), Raw8(frame, "u8_6", 6),
                    Raw8(frame, "u8_7", 7)};
        case 4061:
            return {Raw16(frame, "u16_0_1", 0), Raw16(frame, "u16_2_3", 2),
                    {"flags", U32(frame, 4), 0, "", DecodedField::Kind::kFlags}};
        case 4062:
            return {{"pressure_bar", S16(frame, 0) / 10.0, 1, "bar"}, Raw16(frame, "u16_2_3", 2),
                    {"u32_4_7", U32(frame, 4), 0, ""}};
        case 4063:
            return {{"speed_kmh", U16(frame, 0) / 10.0, 1, "km/h"}, Raw16(frame, "u16_2_3", 2),
                    Raw16(frame, "u16_4_5", 4), Raw16(frame, "u16_6_7", 6)};
        case 4064:
            return {Percent(frame, "percent_0", 0), Percent(frame, "percent_1", 1), Percent(frame, "percent_2", 2),
                    Percent(frame, "percent_3", 3), Percent(frame, "percent_4", 4), Raw8(frame, "u8_5", 5),
                    Raw8(frame, "u8_6", 6),         Raw8(frame, "u8_7", 7)};
        default:
            return {};
    }
}
