#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "relay/i_connection.h"
#include "relay/i_parser.h"

namespace Quibs::Testing {

// A parser that records what the loop does with it. Received data containing "STOP" ends the
// loop. The counters may be read from the dashboards' thread while the loop runs.
class ScriptedParser : public IParser {
public:
    explicit ScriptedParser(IConnection* connection) : IParser(connection) {}

    void Begin() override { ++begins; }
    bool Parse(const uint8_t* data, int32_t length) override {
        EXPECT_GT(length, 0);
        blocks.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        ++parses;
        return blocks.back().find("STOP") == std::string::npos;
    }
    void Poll() override {
        ++polls;
        if (onPoll) onPoll();
    }
    void OnClientAnnounced() override { ++announced; }

    std::atomic<int> begins{0};
    std::atomic<int> parses{0};
    std::atomic<int> polls{0};
    std::atomic<int> announced{0};
    std::vector<std::string> blocks;  // main thread; read after Run
    std::function<void()> onPoll;     // main thread, inside Poll
};

}  // namespace Quibs::Testing
