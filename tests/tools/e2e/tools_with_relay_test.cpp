// The companion tools with the real relay between them: kvsim writes the block "KVETS2_PLUGIN",
// a copy of the relay reads it and serves port 35000, kvmon receives the frames. These tests use
// the fixed block name and port, so CTest runs them under the resource locks kvets2_block and
// port_35000. Every process is started here and ended here, by its own id.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "encode_frames.h"
#include "support/child_process.h"
#include "support/process_isolation.h"
#include "support/telemetry_record_builder.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using Quibs::Testing::ChildProcess;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::TempDir;

constexpr int kWaitMs = 15000;

// A copy of the relay in a temporary folder of its own (it keeps its files next to itself),
// started at construction and ended (SIGTERM, then SIGKILL if need be) at destruction.
class RelayCopy {
public:
    RelayCopy() {
        const std::string path = dir_.Path("kvrelay");
        std::error_code error;
        std::filesystem::copy_file(KVRELAY_PATH, path, error);
        EXPECT_FALSE(error) << "cannot copy the relay: " << error.message();
        process_ = ChildProcess::Start(path, {});
    }
    ~RelayCopy() {
        if (process_) {
            process_->Signal(SIGTERM);
            process_->Wait(5000);
        }
    }
    bool Running() const { return process_ != nullptr; }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

ChildProcess::Result Kvsim(const std::vector<std::string>& arguments) {
    return ChildProcess::Run(KVSIM_PATH, arguments, kWaitMs);
}

// A kvmon that prints every frame as JSON, connecting as soon as the relay listens.
std::unique_ptr<ChildProcess> StartKvmon() {
    return ChildProcess::Start(KVMON_PATH,
                               {"--json", "--retry", "--port", std::to_string(DashboardFrame::Port), "--seconds", "120"});
}

std::vector<json> StopKvmon(std::unique_ptr<ChildProcess> kvmon) {
    EXPECT_TRUE(kvmon->Signal(SIGINT));
    const ChildProcess::Result result = kvmon->Wait(kWaitMs);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<json> frames;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        frames.push_back(json::parse(line));
        EXPECT_EQ(frames.back()["skipped"], 0) << "the relay sends nothing but frames";
    }
    return frames;
}

// What a dashboard's display goes through: each frame that differs from the last one of its id.
// (A dashboard that joins may be sent the current frames once more.)
std::vector<json> Changes(const std::vector<json>& frames) {
    std::map<int, std::string> last;
    std::vector<json> changes;
    for (const json& frame : frames) {
        std::string& data = last[frame["id"].get<int>()];
        if (data != frame["data"].get<std::string>()) {
            data = frame["data"];
            changes.push_back(frame);
        }
    }
    return changes;
}

std::string Hex(const DashboardFrame& frame) {
    std::string hex;
    for (uint8_t byte : frame.data) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

std::string FrameJsonStart(const DashboardFrame& frame) {
    return "{\"id\":" + std::to_string(frame.id) + ",\"data\":\"" + Hex(frame) + "\"";
}

// Each test runs, where the system allows it, in a network and a /dev/shm of its own: the
// resource locks keep the tests of one CTest run apart, but other runs on the same machine
// (another build tree, a running relay) use the same port and block name. Where it does not,
// the test starts without a block left over by an earlier, interrupted run.
class ToolsWithRelay : public ::testing::Test {
protected:
    void SetUp() override {
        Quibs::Testing::IsolateNetworkAndSharedMemory();
        shm_unlink(BlockPath().c_str());
    }
    void TearDown() override { shm_unlink(BlockPath().c_str()); }

    static std::string BlockPath() { return std::string("/") + TelemetryRecord::BlockName; }
};

TEST_F(ToolsWithRelay, DemoDriveReachesKvmonThroughTheRelay) {
    RelayCopy relay;
    ASSERT_TRUE(relay.Running());
    std::unique_ptr<ChildProcess> kvmon = StartKvmon();
    ASSERT_TRUE(kvmon);
    ASSERT_TRUE(kvmon->WaitForError("connected", kWaitMs)) << kvmon->Err();

    // The scripted drive for a few seconds: every frame id arrives with plausible values.
    std::unique_ptr<ChildProcess> demo = ChildProcess::Start(KVSIM_PATH, {"demo", "--seconds", "4"});
    ASSERT_TRUE(demo);
    for (uint32_t id : FrameIds) {
        EXPECT_TRUE(kvmon->WaitForOutput("{\"id\":" + std::to_string(id) + ",", kWaitMs)) << id;
    }
    const ChildProcess::Result demoEnd = demo->Wait(kWaitMs);
    ASSERT_EQ(demoEnd.exitCode, 0) << demoEnd.err;
    // The block is gone with the demo, so the relay sends nothing more; what it sent before is
    // the drive's.
    kvmon->WaitForOutput("no such text", 500);
    const size_t demoFrames =
        static_cast<size_t>(std::count(kvmon->Out().begin(), kvmon->Out().end(), '\n'));

    // Then exact values by name: the block is created anew, so everything else is zero.
    const std::vector<std::string> assignments = {
        "ready=1",         "speed=27.7778",  "@17:d=1450",      "cruise_speed=85", "gear=5",
        "throttle=0.5",    "fuel=400",       "fuel_capacity=800", "air_pressure=100", "water_temp=90",
        "battery=27.5",    "lights=1",       "cruise_control=1", "odometer=183250", "wear_wheels=0.25",
        "fuel_range=1212", "oil_temp=95",    "steering=-0.2",   "speed_limit=80",
    };
    const TelemetryRecordBuilder expected = TelemetryRecordBuilder()
                                                .Ready()
                                                .Set("speed", 27.7778f)
                                                .Set("rpm", 1450.0)
                                                .Set("cruise_speed", 85.0f)
                                                .Set("gear", 5)
                                                .Set("throttle", 0.5f)
                                                .Set("fuel", 400.0f)
                                                .Set("fuel_capacity", 800.0f)
                                                .Set("air_pressure", 100.0f)
                                                .Set("water_temp", 90.0f)
                                                .Set("battery", 27.5f)
                                                .Set("lights", 1)
                                                .Set("cruise_control", 1)
                                                .Set("odometer", 183250.0f)
                                                .Set("wear_wheels", 0.25f)
                                                .Set("fuel_range", 1212.0f)
                                                .Set("oil_temp", 95.0f)
                                                .Set("steering", -0.2f)
                                                .Set("speed_limit", 80.0f);
    std::vector<std::string> setArguments = {"set"};
    setArguments.insert(setArguments.end(), assignments.begin(), assignments.end());
    const ChildProcess::Result set = Kvsim(setArguments);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const auto expectedFrames = EncodeFrames(TelemetryRecord(expected.Data()));
    for (const DashboardFrame& frame : expectedFrames) {
        EXPECT_TRUE(kvmon->WaitForOutput(FrameJsonStart(frame), kWaitMs)) << FrameJsonStart(frame);
    }
    const std::vector<json> frames = StopKvmon(std::move(kvmon));
    ASSERT_EQ(Kvsim({"remove"}).exitCode, 0);

    // The drive's frames.
    const size_t demoEndIndex = demoFrames;
    ASSERT_LT(demoEndIndex, frames.size()) << "no frames after the drive";
    std::map<int, int> seen;
    for (size_t i = 0; i < demoEndIndex; ++i) {
        const json& f = frames[i]["fields"];
        const int id = frames[i]["id"];
        ++seen[id];
        switch (id) {
            case 4057:
                EXPECT_EQ(f["u16_0_1"], 1000);
                EXPECT_EQ(f["u16_6_7"], 1000);
                EXPECT_TRUE(f["u16_2_3"] == 0 || f["u16_2_3"] == 85) << f;  // cruise set speed
                EXPECT_GE(f["temperature_c"], 15) << f;                        // coolant
                EXPECT_LE(f["temperature_c"], 95) << f;
                break;
            case 4060:
                EXPECT_EQ(f["u8_6"], 188);
                EXPECT_LE(f["u8_7"], 13) << f;  // gear + 1
                EXPECT_GE(f["u16_0_1"], 240) << f;  // battery, tenths of a volt
                EXPECT_LE(f["u16_0_1"], 280) << f;
                EXPECT_GT(f["percent_5"], 10.0) << f;  // fuel
                break;
            case 4061:
                EXPECT_LT(f["flags"], 16) << f;
                break;
            case 4062:
                EXPECT_GE(f["pressure_bar"], 2.0) << f;
                EXPECT_LE(f["pressure_bar"], 8.7) << f;
                EXPECT_GE(f["u32_4_7"], 183204u) << f;  // odometer, km
                break;
            case 4063:
                EXPECT_LE(f["speed_kmh"], 90.0) << f;
                EXPECT_GE(f["u16_2_3"], 590) << f;  // rpm
                EXPECT_LE(f["u16_2_3"], 1900) << f;
                break;
            case 4064:
                for (const auto& [key, value] : f.items()) {
                    EXPECT_LE(value.get<double>(), 45.0) << key;  // wear
                }
                break;
            default:
                ADD_FAILURE() << "frame id " << id;
        }
    }
    for (uint32_t id : FrameIds) {
        EXPECT_GE(seen[static_cast<int>(id)], 1) << id;
    }

    // The set block's frames, the last of each id as the relay's own encoder makes them.
    std::map<int, std::string> last;
    for (size_t i = demoEndIndex; i < frames.size(); ++i) {
        last[frames[i]["id"]] = frames[i]["data"];
    }
    for (const DashboardFrame& frame : expectedFrames) {
        EXPECT_EQ(last[static_cast<int>(frame.id)], Hex(frame)) << frame.id;
    }
}

TEST_F(ToolsWithRelay, ReplayReproducesTheFramesTheRelaySentTheFirstTime) {
    TempDir dir;
    const std::string recording = dir.Path("drive.rec");
    // The starting block, and the changes made to it while recording. Each change is one byte
    // (a flag, or the low byte of the gear), so the relay can never read it half written, and
    // each state is held for several of the relay's polls, so it sees every one.
    const std::vector<std::string> start = {"set", "ready=1", "speed=13.9", "gear=3", "water_temp=80",
                                            "air_pressure=110", "@17:d=1200"};
    const std::vector<std::string> changes = {"lights=1", "gear=4",           "parking_brake=1",
                                              "gear=5",   "cruise_control=1", "motor_brake=1"};
    constexpr auto kHold = std::chrono::milliseconds(400);

    std::vector<json> first;
    {
        RelayCopy relay;
        ASSERT_TRUE(relay.Running());
        ASSERT_EQ(Kvsim(start).exitCode, 0);
        std::unique_ptr<ChildProcess> kvmon = StartKvmon();
        ASSERT_TRUE(kvmon);
        ASSERT_TRUE(kvmon->WaitForError("connected", kWaitMs)) << kvmon->Err();
        std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(KVSIM_PATH, {"record", recording});
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder->WaitForOutput("recording block", kWaitMs)) << recorder->Err();
        for (const std::string& change : changes) {
            std::this_thread::sleep_for(kHold);
            ASSERT_EQ(Kvsim({"set", change}).exitCode, 0);
        }
        std::this_thread::sleep_for(kHold);
        ASSERT_TRUE(recorder->Signal(SIGINT));
        ASSERT_EQ(recorder->Wait(kWaitMs).exitCode, 0);
        first = Changes(StopKvmon(std::move(kvmon)));
        ASSERT_EQ(Kvsim({"remove"}).exitCode, 0);
    }

    std::vector<json> second;
    {
        // A fresh relay, the same starting block, then the recording played into it.
        RelayCopy relay;
        ASSERT_TRUE(relay.Running());
        ASSERT_EQ(Kvsim(start).exitCode, 0);
        std::unique_ptr<ChildProcess> kvmon = StartKvmon();
        ASSERT_TRUE(kvmon);
        ASSERT_TRUE(kvmon->WaitForError("connected", kWaitMs)) << kvmon->Err();
        const ChildProcess::Result replay = Kvsim({"replay", recording});
        ASSERT_EQ(replay.exitCode, 0) << replay.err;
        std::this_thread::sleep_for(kHold);
        second = Changes(StopKvmon(std::move(kvmon)));
    }

    // The frames of the starting block, then one per change (the flags go out in 4061, the gear
    // in 4060), and nothing else; the same both times.
    const auto dump = [](const std::vector<json>& frames) {
        std::string text;
        for (const json& frame : frames) {
            text += "\n  " + frame["id"].dump() + " " + frame["data"].get<std::string>();
        }
        return text;
    };
    ASSERT_GE(first.size(), changes.size() + 2) << dump(first);
    const std::vector<int> changedIds = {4061, 4060, 4061, 4060, 4061, 4061};
    for (size_t i = 0; i < changedIds.size(); ++i) {
        EXPECT_EQ(first[first.size() - changedIds.size() + i]["id"], changedIds[i]) << dump(first);
    }
    EXPECT_EQ(first.back()["fields"]["flags"], 0b1111);
    ASSERT_EQ(second.size(), first.size()) << "first run:" << dump(first) << "\nreplay:" << dump(second);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i]["id"], first[i]["id"]) << i;
        EXPECT_EQ(second[i]["data"], first[i]["data"]) << i;
    }
}

}  // namespace
