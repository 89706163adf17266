// The scripted drive of `kvsim demo`, stepped in simulated time and put through the relay's own
// frame encoder: what a dashboard would be shown.

#include "demo_drive.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "telemetry/encode_frames.h"
#include "frame_decoder.h"
#include "telemetry/telemetry_record.h"

namespace {

constexpr double kStep = 0.02;  // the demo's 50 updates a second

std::map<std::string, double> Decoded(const DashboardFrame& frame) {
    std::map<std::string, double> values;
    for (const DecodedField& field : DecodeFrame(frame)) {
        values[field.key] = field.value;
    }
    return values;
}

TEST(DemoDrive, ChangesEveryFrameWithinAMinute) {
    DemoDrive drive;
    std::array<uint8_t, TelemetryRecord::Size> block{};
    drive.WriteTo(block);
    const auto first = EncodeFrames(TelemetryRecord(block.data()));
    std::array<bool, FrameCount> changed{};
    std::set<int> gears;
    for (int step = 0; step < static_cast<int>(DemoDrive::kLoopSeconds / kStep); ++step) {
        drive.Advance(kStep);
        drive.WriteTo(block);
        ASSERT_TRUE(TelemetryRecord(block.data()).IsReady());
        const auto frames = EncodeFrames(TelemetryRecord(block.data()));
        for (size_t i = 0; i < FrameCount; ++i) {
            changed[i] = changed[i] || !(frames[i] == first[i]);
        }
        gears.insert(drive.gear());
    }
    for (size_t i = 0; i < FrameCount; ++i) {
        EXPECT_TRUE(changed[i]) << "frame " << FrameIds[i] << " never changed";
    }
    // Reverse, neutral and every forward gear.
    EXPECT_EQ(gears.size(), 14u);
    EXPECT_EQ(*gears.begin(), -1);
    EXPECT_EQ(*gears.rbegin(), 12);
}

// Hours of driving stay within what a truck shows: the drive loops, the fuel is topped up and
// worn parts are serviced, so no gauge runs off its scale.
TEST(DemoDrive, StaysPlausibleOverHours) {
    DemoDrive drive;
    std::array<uint8_t, TelemetryRecord::Size> block{};
    double topSpeed = 0.0;
    for (int step = 0; step < static_cast<int>(3 * 3600 / kStep); ++step) {
        drive.Advance(kStep);
        if (step % 25 != 0) {
            continue;
        }
        drive.WriteTo(block);
        const auto frames = EncodeFrames(TelemetryRecord(block.data()));
        const auto speed = Decoded(frames[4]);
        ASSERT_LE(speed.at("speed"), 90.0);
        topSpeed = std::max(topSpeed, speed.at("speed"));
        const auto engine = Decoded(frames[0]);
        ASSERT_GE(engine.at("water_temp"), 15.0);
        ASSERT_LE(engine.at("water_temp"), 95.0);
        const auto pressure = Decoded(frames[3]);
        ASSERT_GE(pressure.at("air_pressure"), 2.0);
        ASSERT_LE(pressure.at("air_pressure"), 8.7);  // 125 psi
        const auto pedals = Decoded(frames[1]);
        ASSERT_GT(pedals.at("fuel_level"), 10.0) << "fuel never runs dry";
        ASSERT_LE(pedals.at("fuel_level"), 100.0);
        for (const auto& [key, value] : Decoded(frames[5])) {
            ASSERT_LE(value, 45.0) << key << ": wear is serviced before it gets high";
        }
    }
    EXPECT_GE(topSpeed, 84.0);
}

}  // namespace
