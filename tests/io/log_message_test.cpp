/*
 * Checks how a log line is built, from the level tag and thread hash up to the whole line, and
 * then how LogMessage delivers lines to the debug output. The pure functions are compared with
 * exact results for fixed inputs. Live lines carry the current time, so AfterTime checks the shape
 * of that part and cuts it off before the rest is compared. The main-thread hash is process-wide
 * state that decides which thread shows zeros, and the fixture resets it after each test.
 */
#include "io/log_message.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/thread_id.h"
#include "support/debug_output_capture.h"
#include "support/text_pattern.h"

namespace Quibs {
namespace {

using Quibs::Testing::DebugOutputCapture;
using Quibs::Testing::MatchPattern;

// Zero-padded lower-case hex as the log lines print it: 0xabc gives "00000abc". Eight digits and
// the terminator fit well within the buffer.
std::string Hex8(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

// "hh:mm:ss.mmm " and the rest of a captured line; fails the test when the time is malformed.
std::string AfterTime(const std::string& line) {
    // Twelve characters of time and one space make 13.
    EXPECT_EQ(MatchPattern(line, "##:##:##.### "), 13u) << line;
    // A line that is too short yields an empty string, because substr would throw for a start
    // beyond the end.
    return line.size() >= 13 ? line.substr(13) : std::string();
}

class LogMessageTest : public ::testing::Test {
protected:
    // Without this reset, the hash set by one test would change the tags in later ones and break
    // the check of MainThreadHash in ThreadHashTest.
    void TearDown() override { SetMainThreadHash(kNoMainThreadHash); }

    DebugOutputCapture capture_;  // first, before anything logs
};

// Only 1 and 2 have tags of their own; the values outside the range, negative ones included, fall
// back to the tag of 0.
TEST(LogLevelTagTest, LevelsAndTheirTags) {
    const std::pair<int32_t, std::u16string> cases[] = {
        {0, u"QUIBS_INFO"}, {1, u"QUIBS_WARN"},  {2, u"QUIBS_ERROR"},
        {3, u"QUIBS_INFO"}, {-1, u"QUIBS_INFO"}, {INT32_MIN, u"QUIBS_INFO"},
    };
    for (const auto& [level, tag] : cases) {
        EXPECT_EQ(std::u16string(LogLevelTag(level)), tag) << level;
    }
}

// All four bytes go into the hash even when they are zero, so id 0 does not hash to 0. For 0x1092
// the order is 92, 10, 00, 00.
TEST(ThreadHashTest, Fnv1aOverTheIdsFourBytesLeastSignificantFirst) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0u, 0x4b95f515u},          {1u, 0xfb69b604u},          {0x1092u, 0xea27a717u},
        {0x12345678u, 0xa3649785u}, {0xffffffffu, 0xe3160fb1u},
    };
    for (const auto& [id, hash] : cases) {
        EXPECT_EQ(ThreadHash(id), hash) << id;
    }
    EXPECT_EQ(CurrentThreadHash(), ThreadHash(Platform::CurrentThreadId()));
    // Holds only while no main thread has been set, so tests that set one must restore this value.
    EXPECT_EQ(MainThreadHash(), kNoMainThreadHash);
}

// The source is cut to what follows its last slash or backslash, and a null source leaves that
// part empty. The date is not printed, level 7 gets the INFO tag, and percent signs in the message
// stay as they are.
TEST(FormatLogLineTest, ExactLines) {
    struct Case {
        LocalTime time;
        const char* source;
        // Signed: -1 is printed as "(-1)".
        int32_t line;
        uint32_t tag;
        int32_t level;
        const char16_t* message;
        const char16_t* expected;
    };
    const Case cases[] = {
        {{2025, 0, 1, 3, 9, 5, 7, 42},
         "C:\\work\\src\\io\\file.src",
         5,
         0,
         0,
         u"x",
         u"09:05:07.042 file.src(5)(tid:0x00000000) : QUIBS_INFO - x"},
        {{2025, 0, 1, 3, 9, 5, 7, 42}, nullptr, 5, 0, 1, u"x", u"09:05:07.042 (5)(tid:0x00000000) : QUIBS_WARN - x"},
        {{2025, 11, 31, 3, 23, 59, 59, 999},
         "/home/u/kvrelay/src/main.cpp",
         138,
         0xabc,
         2,
         u"100% %d %s",
         u"23:59:59.999 main.cpp(138)(tid:0x00000abc) : QUIBS_ERROR - 100% %d %s"},
        {{2025, 0, 1, 3, 0, 0, 0, 0},
         "src\\io\\logfile",
         -1,
         0xea27a717u,
         7,
         u"",
         u"00:00:00.000 logfile(-1)(tid:0xea27a717) : QUIBS_INFO - "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLogLine(c.time, c.source, c.line, c.tag, c.level, WideString(c.message)),
                  WideString(c.expected))
            << (c.source ? c.source : "(null)");
    }
}

TEST_F(LogMessageTest, MainThreadShowsItsHashUntilSetThenZero) {
    const std::string hash = Hex8(CurrentThreadHash());
    QUIBS_LOG(LogLevel::Warning, u"hello %d %s", 42, u"w\u00e9");
    // Must stay directly below the QUIBS_LOG call, whose own line number it works out; the same
    // goes for the second one.
    const int first = __LINE__ - 1;
    // From here on the calling thread counts as the main one, so its tag changes from the hash to
    // eight zeros.
    SetMainThreadHash(CurrentThreadHash());
    QUIBS_LOG(LogLevel::Error, u"%s", WideString(u"100%"));
    const int second = __LINE__ - 1;

    const std::vector<std::string> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(AfterTime(lines[0]), "log_message_test.cpp(" + std::to_string(first) + ")(tid:0x" + hash +
                                       ") : QUIBS_WARN - hello 42 w\xc3\xa9");
    EXPECT_EQ(AfterTime(lines[1]),
              "log_message_test.cpp(" + std::to_string(second) + ")(tid:0x00000000) : QUIBS_ERROR - 100%");
    // The last line is terminated too, not just separated from the one before.
    EXPECT_EQ(capture_.Text().back(), '\n');
}

TEST_F(LogMessageTest, OtherThreadsShowTheirOwnHash) {
    // Makes this thread the main one, so a line wrongly tagged as coming from it would show zeros
    // instead of the worker's hash.
    SetMainThreadHash(CurrentThreadHash());
    uint32_t otherId = 0;
    std::thread other([&otherId] {
        otherId = Platform::CurrentThreadId();
        LogMessage(LogLevel::Info, "/src/network/server.cpp", 77, u"from %s", u"worker");
    });
    // The join also makes it safe to read otherId, which the worker wrote.
    other.join();

    const std::vector<std::string> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Guards the next check: with equal hashes the worker would be taken for the main thread and
    // print zeros.
    EXPECT_NE(ThreadHash(otherId), CurrentThreadHash());
    EXPECT_EQ(AfterTime(lines[0]),
              "server.cpp(77)(tid:0x" + Hex8(ThreadHash(otherId)) + ") : QUIBS_INFO - from worker");
}

TEST_F(LogMessageTest, ALineBreakOfTheMessageGivesAnEmptyLineAfterIt) {
    // The message's own break is followed by the one that ends each log line, so this call yields
    // two lines, the second empty. With the next call that makes three.
    LogMessage(LogLevel::Info, "src\\main", 9, u"KVRELAY command line utility\n");
    LogMessage(LogLevel::Info, "src\\main", 10, WideString());  // a null format: empty message
    const std::vector<std::string> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("main(9)(tid:0x"), std::string::npos);
    EXPECT_TRUE(lines[0].ends_with(") : QUIBS_INFO - KVRELAY command line utility")) << lines[0];
    EXPECT_EQ(lines[1], "");
    // An empty message still gives a complete line, ending in the space after the dash.
    EXPECT_TRUE(lines[2].ends_with(") : QUIBS_INFO - ")) << lines[2];
}

TEST_F(LogMessageTest, LinesFromManyThreadsArriveWholeAndAllOfThem) {
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // The thread number goes in twice, as source line and in the message, so a line
                // mixed from two threads can be noticed.
                LogMessage(LogLevel::Info, "load.cpp", t, u"thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Lines of different threads may interleave freely, but next[t] holds the number that thread t
    // must show next.
    std::vector<int> next(kThreads, 0);  // each thread's lines arrive in its own order
    const std::vector<std::string> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        const std::string rest = AfterTime(line);
        unsigned source = 0;
        unsigned tag = 0;
        int t = -1;
        int i = -1;
        int end = 0;
        // The result is 4 because %n stores the number of characters read without being counted
        // itself.
        ASSERT_EQ(sscanf(rest.c_str(), "load.cpp(%u)(tid:0x%8x) : QUIBS_INFO - thread %d line %d%n", &source, &tag, &t,
                         &i, &end),
                  4)
            << line;
        // Equality means nothing follows the last number, such as a piece of another thread's
        // line.
        ASSERT_EQ(static_cast<size_t>(end), rest.size()) << line;
        // Must stay an ASSERT placed before next[t] is used, as a bad t would index outside the
        // vector.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(static_cast<int>(source), t);
        // Scanning with %8x also accepts fewer digits or capitals, so the text is compared again
        // in its exact form.
        EXPECT_EQ(rest.substr(rest.find("tid:0x") + 6, 8), Hex8(tag));
        // Expecting 0, 1, 2 and so on per thread, together with 400 lines in all, rules out lost
        // and repeated lines.
        EXPECT_EQ(i, next[t]++);
    }
}

}  // namespace
}  // namespace Quibs
