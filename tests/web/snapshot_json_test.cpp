// The web front end's JSON documents, made from snapshots directly: the values the dashboards
// receive for the same block, the relay's figures, the game, the block's states, and the stream's
// message made of the two documents. That the server serves and streams them is
// web_server_test.cpp's.

#include "web/snapshot_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "telemetry/encode_frames.h"
#include "support/telemetry_record_builder.h"
#include "support/test_snapshot.h"
#include "telemetry/telemetry_fields.h"
#include "telemetry/telemetry_record.h"
#include "web/relay_snapshot.h"

namespace {

using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::TestSnapshot;

const RelayFacts kFacts{"9.9.9", 35080, 35000, 61'500, "http://192.168.1.20:35080/"};

TEST(SnapshotJsonTest, TelemetryValuesAreTheOnesTheDashboardFramesCarry) {
    TelemetryRecordBuilder block;
    block.Ready()
        .Set("speed", 27.7)
        .Set("gear", 6)
        .Set("rpm", 1450.9)
        .Set("steering", -0.5)
        .Set("throttle", 0.999)
        .Set("speed_limit", 80)
        .Set("air_pressure", 100)
        .Set("oil_temp", 91.25)
        .Set("water_temp", -41.5)
        .Set("battery", 24.35)
        .Set("parking_brake", 1)
        .Set("odometer", 3'000'000'000.0)
        .Set("wear_engine", 0.25)
        .Set("fuel", 512.7)
        .Set("fuel_capacity", 1000.5)
        .Set("fuel_range", 2100);
    const nlohmann::json doc = nlohmann::json::parse(TelemetryJson(TestSnapshot(block)));
    EXPECT_EQ(doc["state"], "connected");
    EXPECT_EQ(doc["timestamp_ms"], 1'700'000'000'000);
    const nlohmann::json& t = doc["telemetry"];

    // Each value read back from the frames the encoder makes of the same block.
    const auto frames = EncodeFrames(TelemetryRecord(block.Data()));
    const auto u16 = [&](size_t frame, int at) { return frames[frame].data[at] | frames[frame].data[at + 1] << 8; };
    EXPECT_DOUBLE_EQ(t["speed"].get<double>(), u16(4, 0) / 10.0);
    EXPECT_DOUBLE_EQ(t["speed"].get<double>(), 99.7);  // 27.7 m/s, truncated to tenths of km/h
    EXPECT_EQ(t["gear"], frames[1].data[7] - 1);
    EXPECT_EQ(t["gear"], 6);
    EXPECT_EQ(t["rpm"], u16(4, 2));
    EXPECT_EQ(t["rpm"], 1450);
    EXPECT_DOUBLE_EQ(t["steering"].get<double>(), -0.5);
    EXPECT_DOUBLE_EQ(t["throttle"].get<double>(), frames[1].data[2] / 2.0);
    EXPECT_DOUBLE_EQ(t["throttle"].get<double>(), 99.5);  // 199 half-percent steps, not rounded up
    EXPECT_EQ(doc["units"]["throttle"], "%");
    EXPECT_EQ(t["speed_limit"], 80);
    EXPECT_DOUBLE_EQ(t["air_pressure"].get<double>(), u16(3, 0) / 10.0);
    EXPECT_DOUBLE_EQ(t["air_pressure"].get<double>(), 6.8);
    EXPECT_DOUBLE_EQ(t["oil_temp"].get<double>(), 91.2);
    EXPECT_EQ(t["water_temp"], -41);  // T(-41.5 + 40) = -1, sent as 0xFFFF
    EXPECT_DOUBLE_EQ(t["battery"].get<double>(), u16(1, 0) / 10.0);
    EXPECT_EQ(t["parking_brake"], true);
    EXPECT_EQ(t["motor_brake"], false);
    EXPECT_EQ(t["odometer"], 3'000'000'000u);
    EXPECT_DOUBLE_EQ(t["wear_engine"].get<double>(), 25.0);
    EXPECT_EQ(t["fuel"], 512);
    EXPECT_DOUBLE_EQ(t["fuel_level"].get<double>(), frames[1].data[5] / 2.0);  // fuel ÷ capacity
    EXPECT_DOUBLE_EQ(t["fuel_capacity"].get<double>(), 1000.5);                // no frame carries it: the block's
    EXPECT_EQ(t["fuel_range"], 2100);
    EXPECT_EQ(doc["units"]["speed"], "km/h");
    // Every field of the table is there, and every value has its unit entry.
    for (const TelemetryField& field : kTelemetryFields) EXPECT_TRUE(t.contains(field.name)) << field.name;
    for (const auto& [name, value] : t.items()) EXPECT_TRUE(doc["units"].contains(name)) << name;
}

TEST(SnapshotJsonTest, StatusGivesTheRelaysFiguresAndTheSnapshots) {
    const nlohmann::json doc =
        nlohmann::json::parse(StatusJson(TestSnapshot(TelemetryRecordBuilder(), BlockState::kNotReady), kFacts));
    EXPECT_EQ(doc["version"], "9.9.9");
    EXPECT_EQ(doc["web_port"], 35080);
    EXPECT_EQ(doc["dashboard_port"], 35000);
    EXPECT_EQ(doc["dashboards"], 2);
    EXPECT_EQ(doc["dashboard_addresses"], nlohmann::json({"192.168.1.5:51234", "192.168.1.7:40000"}));
    EXPECT_EQ(doc["frames_sent"], 17);
    EXPECT_EQ(doc["state"], "not_ready");
    EXPECT_EQ(doc["uptime_s"], 61);  // whole seconds
}

// The relay's own plugin says what the game is doing; a block without its header says nothing.
TEST(SnapshotJsonTest, GameIsWhatThePluginSays) {
    struct Case {
        const char* what;
        GameStatus game;
        nlohmann::json doc;
    };
    const Case cases[] = {
        {"a block without the relay's plugin's header",
         GameStatus{},
         {{"state", "unknown"}, {"id", nullptr}, {"plugin", nullptr}}},
        {"paused",
         GameStatus{GameState::kPaused, PluginHeader::kAts, "2.4.9"},
         {{"state", "paused"}, {"id", "ats"}, {"plugin", "2.4.9"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelaySnapshot snapshot = TestSnapshot(TelemetryRecordBuilder());
        snapshot.game = c.game;
        EXPECT_EQ(nlohmann::json::parse(StatusJson(snapshot, kFacts))["game"], c.doc);
    }
}

TEST(SnapshotJsonTest, WaitingHasNoValuesAtAll) {
    const RelaySnapshot waiting;
    const nlohmann::json telemetry = nlohmann::json::parse(TelemetryJson(waiting));
    EXPECT_EQ(telemetry["state"], "waiting");
    EXPECT_TRUE(telemetry["telemetry"].is_null());
    EXPECT_EQ(nlohmann::json::parse(StatusJson(waiting, kFacts))["state"], "waiting");
}

// The stream's message is the two documents of the same snapshot, whatever its state.
TEST(SnapshotJsonTest, StreamMessageHoldsTheTelemetryAndTheStatus) {
    TelemetryRecordBuilder block;
    block.Ready().Set("speed", 27.7);
    for (const BlockState state : {BlockState::kWaiting, BlockState::kNotReady, BlockState::kConnected}) {
        SCOPED_TRACE(BlockStateName(state));
        const RelaySnapshot snapshot = TestSnapshot(block, state);
        const nlohmann::json message = nlohmann::json::parse(StreamMessageJson(snapshot, kFacts));
        EXPECT_EQ(message, nlohmann::json({{"telemetry", nlohmann::json::parse(TelemetryJson(snapshot))},
                                           {"status", nlohmann::json::parse(StatusJson(snapshot, kFacts))}}));
    }
}

}  // namespace
