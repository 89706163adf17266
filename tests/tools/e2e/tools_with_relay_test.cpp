// The companion tools with the real relay between them: kvsim writes the block "KVETS2_PLUGIN",
// a copy of the relay reads it and serves port 35000, kvmon receives the frames. These tests use
// the fixed block name and port, so CTest runs them under the resource locks kvets2_block and
// port_35000. Every process is started here and ended here, by its own id.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "telemetry/encode_frames.h"
#include "support/child_process.h"
#include "support/process_isolation.h"
#include "support/relay_process.h"
#include "support/telemetry_record_builder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_fields.h"

namespace {

using nlohmann::json;
using Quibs::Testing::ChildProcess;
using Quibs::Testing::RelayProcess;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::TempDir;
using Quibs::Testing::WaitUntil;

// The header of a kvsim recording (magic, version, record size), before the samples.
constexpr size_t RecordingHeaderSize = 16;

constexpr int kWaitMs = 15000;

ChildProcess::Result Kvsim(const std::vector<std::string>& arguments) {
    return ChildProcess::Run(KVSIM_PATH, arguments, kWaitMs);
}

// A kvmon that prints every frame as JSON, connecting as soon as the relay listens.
std::unique_ptr<ChildProcess> StartKvmon() {
    return ChildProcess::Start(
        KVMON_PATH, {"--json", "--retry", "--port", std::to_string(DashboardFrame::Port), "--seconds", "120"});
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
    RelayProcess relay(KVRELAY_PATH);
    ASSERT_TRUE(relay.Started());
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
    const size_t demoFrames = static_cast<size_t>(std::count(kvmon->Out().begin(), kvmon->Out().end(), '\n'));

    // Then exact values by name: the block is created anew, so everything else is zero.
    const std::vector<std::string> assignments = {
        "ready=1",         "speed=27.7778", "@17:d=1450",        "cruise_speed=85",  "gear=5",
        "throttle=0.5",    "fuel=400",      "fuel_capacity=800", "air_pressure=100", "water_temp=90",
        "battery=27.5",    "lights=1",      "cruise_control=1",  "odometer=183250",  "wear_wheels=0.25",
        "fuel_range=1212", "oil_temp=95",   "steering=-0.2",     "speed_limit=80",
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
                EXPECT_EQ(frames[i]["data"].get<std::string>().substr(0, 4), "e803") << f;  // constant 1000
                EXPECT_TRUE(f["cruise_speed"] == 0 || f["cruise_speed"] == 85) << f;
                EXPECT_GE(f["water_temp"], 15) << f;
                EXPECT_LE(f["water_temp"], 95) << f;
                break;
            case 4060:
                EXPECT_GE(f["gear"], -1) << f;
                EXPECT_LE(f["gear"], 12) << f;
                EXPECT_GE(f["battery"], 24.0) << f;
                EXPECT_LE(f["battery"], 28.0) << f;
                EXPECT_GT(f["fuel_level"], 10.0) << f;
                break;
            case 4061:
                EXPECT_EQ(f.size(), 6u) << f;  // fuel_range, fuel and the four flags
                break;
            case 4062:
                EXPECT_GE(f["air_pressure"], 2.0) << f;
                EXPECT_LE(f["air_pressure"], 8.7) << f;
                EXPECT_GE(f["odometer"], 183204u) << f;
                break;
            case 4063:
                EXPECT_LE(f["speed"], 90.0) << f;
                EXPECT_GE(f["rpm"], 590) << f;
                EXPECT_LE(f["rpm"], 1900) << f;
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

// Every field kvsim can write by name, through the relay, comes out of kvmon under the same name
// with the value kvsim wrote, in the frame's unit and resolution.
TEST_F(ToolsWithRelay, KvmonShowsEveryFieldAsKvsimWroteIt) {
    struct Case {
        const char* assignment;
        const char* key;
        json shown;
    };
    const std::vector<Case> cases = {
        {"rpm=1450.6", "rpm", 1450},
        {"speed=-27.7778", "speed", 100.0},  // the magnitude, in km/h
        {"cruise_speed=85", "cruise_speed", 85},
        {"gear=-1", "gear", -1},
        {"steering=0.5", "steering", 0.5},
        {"throttle=0.5", "throttle", 50.0},  // percent
        {"brake=0.25", "brake", 25.0},
        {"clutch=1", "clutch", 100.0},
        {"speed_limit=80", "speed_limit", 80},
        {"fuel_capacity=800", "fuel_level", 50.0},  // fuel over capacity
        {"air_pressure=100", "air_pressure", 6.8},  // psi to bar
        {"oil_temp=95", "oil_temp", 95.0},
        {"water_temp=-30", "water_temp", -30},
        {"battery=27.5", "battery", 27.5},
        {"parking_brake=1", "parking_brake", true},
        {"motor_brake=0", "motor_brake", false},
        {"lights=1", "lights", true},
        {"odometer=183250", "odometer", 183250},
        {"cruise_control=0", "cruise_control", false},
        {"wear_engine=0.1", "wear_engine", 10.0},
        {"wear_transmission=0.2", "wear_transmission", 20.0},
        {"wear_cabin=0.3", "wear_cabin", 30.0},
        {"wear_chassis=0.4", "wear_chassis", 40.0},
        {"wear_wheels=0.25", "wear_wheels", 25.0},
        {"fuel=400", "fuel", 400},
        {"fuel_range=1212", "fuel_range", 1212},
    };
    // Every value a frame carries is among the cases.
    for (const TelemetryField& field : kTelemetryFields) {
        for (const FrameSlot& slot : field.slots) {
            if (slot.Carried()) {
                EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case& c) {
                    return std::string(c.key) == SlotKey(field, slot);
                })) << SlotKey(field, slot);
            }
        }
    }

    RelayProcess relay(KVRELAY_PATH);
    ASSERT_TRUE(relay.Started());
    std::unique_ptr<ChildProcess> kvmon = StartKvmon();
    ASSERT_TRUE(kvmon);
    ASSERT_TRUE(kvmon->WaitForError("connected", kWaitMs)) << kvmon->Err();
    std::vector<std::string> set = {"set", "ready=1"};
    for (const Case& c : cases) {
        set.push_back(c.assignment);
    }
    const ChildProcess::Result written = Kvsim(set);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // kvsim writes the fields one after the other into a block that is already ready, so the
    // relay may send values of a block half written: what counts is the last value of each.
    const auto lastShown = [&kvmon] {
        json shown = json::object();
        const std::string& out = kvmon->Out();
        std::istringstream in(out.substr(0, out.rfind('\n') + 1));  // whole lines only
        for (std::string line; std::getline(in, line);) {
            const json frame = json::parse(line);
            for (const auto& [key, value] : frame["fields"].items()) {
                shown[key] = value;
            }
        }
        return shown;
    };
    const auto allShown = [&] {
        kvmon->WaitForOutput("\x01", 20);  // collects what kvmon wrote meanwhile
        const json shown = lastShown();
        return std::all_of(cases.begin(), cases.end(),
                           [&](const Case& c) { return shown.contains(c.key) && shown[c.key] == c.shown; });
    };
    EXPECT_TRUE(Quibs::Testing::WaitUntil(allShown, std::chrono::milliseconds(kWaitMs)))
        << "kvmon wrote:\n"
        << kvmon->Out() << kvmon->Err();
    const json shown = lastShown();
    for (const Case& c : cases) {
        EXPECT_EQ(shown.value(c.key, json()), c.shown) << c.assignment;
    }
    StopKvmon(std::move(kvmon));
    ASSERT_EQ(Kvsim({"remove"}).exitCode, 0);
}

TEST_F(ToolsWithRelay, ReplayReproducesTheFramesTheRelaySentTheFirstTime) {
    TempDir dir;
    const std::string recording = dir.Path("drive.rec");
    // The starting block, and the changes made to it while recording. Each change is one byte
    // (a flag, or the low byte of the gear), so the relay can never read it half written. Each
    // state is held until kvmon has received its frame and the recording holds it for several
    // samples, however slowly things run, so that the replay holds it long enough for the relay.
    const std::vector<std::string> start = {"set",           "ready=1",          "speed=13.9", "gear=3",
                                            "water_temp=80", "air_pressure=110", "@17:d=1200"};
    struct Change {
        const char* assignment;
        const char* field;
        uint8_t value;  // of the field's first byte
    };
    const std::vector<Change> changes = {
        {"lights=1", "lights", 1},
        {"gear=4", "gear", 4},
        {"parking_brake=1", "parking_brake", 1},
        {"gear=5", "gear", 5},
        {"cruise_control=1", "cruise_control", 1},
        {"motor_brake=1", "motor_brake", 1},
    };
    const auto heldInRecording = [&](const Change& change) {
        const size_t at = RecordingHeaderSize + 8 + Field(change.field).offset;
        const size_t sampleSize = 8 + TelemetryRecord::Size;
        return WaitUntil(
            [&] {
                std::ifstream in(recording, std::ios::binary);
                const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const size_t samples =
                    file.size() < RecordingHeaderSize ? 0 : (file.size() - RecordingHeaderSize) / sampleSize;
                int held = 0;
                for (size_t i = samples; i > 0 && static_cast<uint8_t>(file[at + (i - 1) * sampleSize]) == change.value;
                     --i) {
                    ++held;
                }
                return held >= 4;
            },
            std::chrono::milliseconds(kWaitMs));
    };
    // How many changes kvmon has shown so far, after reading what it printed meanwhile. A frame
    // sent once more (as to a dashboard that joins) is no change.
    const auto changesShown = [](ChildProcess& kvmon) {
        kvmon.WaitForOutput("\x01", 20);
        const std::string& out = kvmon.Out();
        std::vector<json> frames;
        std::istringstream in(out.substr(0, out.rfind('\n') + 1));
        for (std::string line; std::getline(in, line);) {
            frames.push_back(json::parse(line));
        }
        return Changes(frames).size();
    };

    std::vector<json> first;
    {
        RelayProcess relay(KVRELAY_PATH);
        ASSERT_TRUE(relay.Started());
        ASSERT_EQ(Kvsim(start).exitCode, 0);
        std::unique_ptr<ChildProcess> kvmon = StartKvmon();
        ASSERT_TRUE(kvmon);
        ASSERT_TRUE(kvmon->WaitForError("connected", kWaitMs)) << kvmon->Err();
        // The six frames of the starting block first: each change below waits for one more.
        ASSERT_TRUE(WaitUntil([&] { return changesShown(*kvmon) >= 6; }, std::chrono::milliseconds(kWaitMs)))
            << kvmon->Out();
        std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(KVSIM_PATH, {"record", recording});
        ASSERT_TRUE(recorder);
        ASSERT_TRUE(recorder->WaitForOutput("recording block", kWaitMs)) << recorder->Err();
        for (const Change& change : changes) {
            // Each change reaches kvmon before the next is made: two changes between two polls
            // of the relay would go out as one frame.
            const size_t before = changesShown(*kvmon);
            ASSERT_EQ(Kvsim({"set", change.assignment}).exitCode, 0);
            ASSERT_TRUE(WaitUntil([&] { return changesShown(*kvmon) > before; }, std::chrono::milliseconds(kWaitMs)))
                << change.assignment << kvmon->Out();
            ASSERT_TRUE(heldInRecording(change)) << change.assignment;
        }
        ASSERT_TRUE(recorder->Signal(SIGINT));
        ASSERT_EQ(recorder->Wait(kWaitMs).exitCode, 0);
        first = Changes(StopKvmon(std::move(kvmon)));
        ASSERT_EQ(Kvsim({"remove"}).exitCode, 0);
    }

    std::vector<json> second;
    {
        // A fresh relay, the same starting block, then the recording played into it.
        RelayProcess relay(KVRELAY_PATH);
        ASSERT_TRUE(relay.Started());
        ASSERT_EQ(Kvsim(start).exitCode, 0);
        std::unique_ptr<ChildProcess> kvmon = StartKvmon();
        ASSERT_TRUE(kvmon);
        ASSERT_TRUE(kvmon->WaitForError("connected", kWaitMs)) << kvmon->Err();
        // The six frames of the starting block first, as in the first run: a replay that began
        // before the relay's first poll for this dashboard would overtake them.
        ASSERT_TRUE(WaitUntil([&] { return changesShown(*kvmon) >= 6; }, std::chrono::milliseconds(kWaitMs)))
            << kvmon->Out();
        const ChildProcess::Result replay = Kvsim({"replay", recording});
        ASSERT_EQ(replay.exitCode, 0) << replay.err;
        // The last state's frame may still be on its way: wait until as many changes arrived.
        WaitUntil([&] { return changesShown(*kvmon) >= first.size(); }, std::chrono::milliseconds(kWaitMs));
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
    for (const char* flag : {"parking_brake", "motor_brake", "lights", "cruise_control"}) {
        EXPECT_EQ(first.back()["fields"][flag], true) << flag;
    }
    ASSERT_EQ(second.size(), first.size()) << "first run:" << dump(first) << "\nreplay:" << dump(second);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i]["id"], first[i]["id"]) << i;
        EXPECT_EQ(second[i]["data"], first[i]["data"]) << i;
    }
}

}  // namespace
