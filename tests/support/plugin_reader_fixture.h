#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/dashboard_frame.h"
#include "telemetry/encode_frames.h"
#include "relay/ets2_plugin_reader.h"
#include "relay/i_connection.h"
#include "support/shared_memory_block.h"
#include "support/stdout_capture.h"
#include "support/telemetry_record_builder.h"
#include "telemetry/telemetry_record.h"

// What the tests of the relay's plugin reader share: a connection that records the frames, the
// status lines, and a fixture with a reader on a block of the test's own.

namespace Quibs::Testing {

inline const std::string kConnectedLines = "Connected to ETS2 telemetry plugin\n";

// The frames-sent row as a line where no status area keeps it: without the row's padding.
inline std::string CountLine(int count) { return std::to_string(count) + " frames sent\n"; }

// Records every frame the reader sends. Run, SendText and HasClients are not used by the reader.
class RecordingConnection : public IConnection {
public:
    void Run(IParser&) override {}
    bool SendText(const Quibs::WideString&, bool) override { return false; }
    bool Send(const uint8_t* data, int32_t length) override {
        EXPECT_EQ(length, 16);
        if (length != 16) return false;
        DashboardFrame frame;
        std::memcpy(&frame, data, sizeof frame);
        sent.push_back(frame);
        return taken;
    }
    bool HasClients() override { return true; }

    // The frames sent since the last call.
    std::vector<DashboardFrame> Take() { return std::exchange(sent, {}); }

    std::vector<DashboardFrame> sent;
    // What Send reports: whether a dashboard took the bytes (false: none is connected).
    bool taken = true;
};

// Runs one poll with standard output sent to a temporary file and returns what it printed, so
// the status lines can be checked and do not litter the test log.
inline std::string PollCapturingOutput(ETS2PluginReader& reader) {
    StdoutCapture capture;
    reader.Poll();
    return capture.Finish();
}

class ReaderTest : public ::testing::Test {
protected:
    void Write(const TelemetryRecordBuilder& record) {
        ASSERT_TRUE(block_.Write(record.Data(), TelemetryRecordBuilder::Size));
    }
    std::string Poll() { return PollCapturingOutput(reader_); }

    std::vector<DashboardFrame> Expected(const TelemetryRecordBuilder& record, std::vector<uint32_t> ids) {
        const auto frames = EncodeFrames(TelemetryRecord(record.Data()));
        std::vector<DashboardFrame> out;
        for (const DashboardFrame& frame : frames) {
            for (uint32_t id : ids) {
                if (frame.id == id) out.push_back(frame);
            }
        }
        return out;
    }

    SharedMemoryBlock block_{TelemetryRecordBuilder::Size};
    RecordingConnection connection_;
    ETS2PluginReader reader_{&connection_, block_.Name()};
};

}  // namespace Quibs::Testing
