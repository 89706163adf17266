/*
 * Checks the log sink on its own and attached to LogMessage, reading its files back while
 * comparing them with the captured debug output. A write produces a stamped entry in the file and
 * a report of that entry on the debug channel. When a sink is attached, LogMessage passes its
 * finished line to it, so one message gives one entry and two captured lines. The attached sink is
 * shared by the whole process, which is why the fixture detaches it after each test.
 */
#include "io/log_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/log_message.h"
#include "support/debug_output_capture.h"
#include "support/temp_dir.h"
#include "support/text_pattern.h"

namespace Quibs::IO {
namespace {

using Quibs::Testing::DebugOutputCapture;
using Quibs::Testing::MatchPattern;
using Quibs::Testing::TempDir;

// Binary mode keeps "\r\n" as written. A file that cannot be opened gives an empty string, not a
// failure.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries of a sink file: each ends with "\r\n", which is removed.
std::vector<std::string> Entries(const std::string& text) {
    std::vector<std::string> entries;
    size_t start = 0;
    // Moves past both bytes of the terminator: "a\r\nb\r\n" takes start from 0 to 3 to 6, which
    // equals the size. Text left without a terminator keeps start below the size and fails the
    // check.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        entries.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "a torn or unterminated entry";
    return entries;
}

// The length of the entry's "d.m.yyyy, hh:mm:ss.mmm: " stamp, or npos.
size_t StampLength(const std::string& entry) { return MatchPattern(entry, "+.+.####, ##:##:##.###: "); }

std::unique_ptr<LogFile> OpenSink(const TempDir& dir, const std::string& name, uint32_t mode) {
    auto sink = std::make_unique<LogFile>();
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    // After a failure the unopened sink is still returned.
    EXPECT_TRUE(sink->Open(WideString(dir.WidePath(name).c_str()), mode));
    return sink;
}

class LogFileTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the sink is detached while the capture and the
    // directory still exist.
    void TearDown() override { AttachLogSink(nullptr); }

    DebugOutputCapture capture_;  // first, before anything logs
    TempDir dir_;
};

// Months count from 0, so month 1 prints as 2. Day and month are not padded, but the time is: 7
// milliseconds become "007". The fourth number of the time does not show up in the entry, and "50%
// %d" passes through unformatted.
TEST(LogFileEntryTest, StampIsDayMonthYearWithoutLeadingZeros) {
    struct Case {
        LocalTime time;
        const char16_t* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {{2025, 1, 3, 1, 14, 5, 9, 7}, u"x", u"3.2.2025, 14:05:09.007: x\r\n"},
        {{1999, 11, 31, 5, 0, 0, 0, 0}, u"", u"31.12.1999, 00:00:00.000: \r\n"},
        {{2025, 0, 1, 3, 9, 5, 7, 42}, u"50% %d", u"1.1.2025, 09:05:07.042: 50% %d\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogFile::FormatEntry(c.time, WideString(c.text)), WideString(c.expected));
    }
}

TEST_F(LogFileTest, WriteAddsOneEntryCountsItsBytesAndReportsIt) {
    std::unique_ptr<LogFile> sink = OpenSink(dir_, "sink.log", FileMode::Write);
    EXPECT_FALSE(LogFile::IsWritingOnThisThread());
    // The file keeps one byte per unit: U+00E9 becomes e9 and U+4E2D becomes 2d.
    sink->Write(u"id %d: %s", 7, u"\u00e9\u4e2d");  // 8-bit copy: the low byte of each unit

    const std::string text = ReadText(dir_.Path("sink.log"));
    // The total includes the stamp and the closing "\r\n", not just the message.
    EXPECT_EQ(sink->Total(), text.size());
    const std::vector<std::string> entries = Entries(text);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(StampLength(entries[0]), std::string::npos) << entries[0];
    EXPECT_TRUE(entries[0].ends_with(": id 7: \xe9\x2d")) << entries[0];

    // No sink is attached, so the report is the only line. It matches the file entry except for
    // the last two characters, which the expectation cuts off and appends again as UTF-8.
    const std::vector<std::string> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" logfile(103)(tid:0x"), std::string::npos) << lines[0];
    // The report carries the entry (stamp and text) as 16-bit text, UTF-8 on the channel.
    EXPECT_TRUE(
        lines[0].ends_with(") : QUIBS_INFO - " + entries[0].substr(0, entries[0].size() - 2) + "\xc3\xa9\xe4\xb8\xad"))
        << lines[0];
}

TEST_F(LogFileTest, NullFormatDoesNothingAndAClosedSinkKeepsItsTotal) {
    std::unique_ptr<LogFile> sink = OpenSink(dir_, "sink.log", FileMode::Append);
    // A null format stops before both steps: no entry and no report.
    sink->Write(nullptr);
    EXPECT_EQ(sink->Total(), 0u);
    EXPECT_TRUE(capture_.Lines().empty());

    sink->Close();
    // With the file closed only the entry is dropped; the report still goes out.
    sink->Write(u"lost");
    EXPECT_EQ(sink->Total(), 0u);
    EXPECT_EQ(ReadText(dir_.Path("sink.log")), "");
    ASSERT_EQ(capture_.Lines().size(), 1u);  // still reported
}

TEST_F(LogFileTest, AttachedSinkGetsEachLineOnceAndUnchanged) {
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the sink opens the file to append.
    std::ofstream(dir_.Path("sink.log"), std::ios::binary) << "earlier\r\n";
    AttachLogSink(OpenSink(dir_, "sink.log", FileMode::Append));

    // The argument contains percent signs on purpose: formatting the finished line a second time
    // on its way to the sink would alter them.
    LogMessage(LogLevel::Error, "C:\\work\\src\\io\\file.src", 5, u"100%% of %s", u"50%d %s %%");

    const std::vector<std::string> entries = Entries(ReadText(dir_.Path("sink.log")));
    ASSERT_EQ(entries.size(), 2u);  // the earlier entry, and exactly one new one: no recursion
    EXPECT_EQ(entries[0], "earlier");
    const size_t stamp = StampLength(entries[1]);
    ASSERT_NE(stamp, std::string::npos) << entries[1];
    const std::string line = entries[1].substr(stamp);

    const std::vector<std::string> lines = capture_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // First the sink's report of its entry, then the line itself, which is what the sink got.
    EXPECT_NE(lines[0].find(" logfile(103)("), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" - " + entries[1])) << lines[0];
    EXPECT_EQ(lines[1], line);
    // The eight hash digits are copied from the line itself, as the test does not predict the
    // thread; 6 is the length of "tid:0x".
    EXPECT_TRUE(line.ends_with("file.src(5)(tid:0x" + line.substr(line.find("tid:0x") + 6, 8) +
                               ") : QUIBS_ERROR - 100% of 50%d %s %%"))
        << line;
}

TEST_F(LogFileTest, ManyThreadsLogWhileTheSinkIsReplaced) {
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    constexpr int kSinks = 8;
    // Attached before any thread starts, so no line can be logged without a sink.
    AttachLogSink(OpenSink(dir_, "sink0.log", FileMode::Write));
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is copied, since it changes while the threads run.
        threads.emplace_back([t, &finished] {
            for (int i = 0; i < kLines; ++i) {
                LogMessage(LogLevel::Info, "load.cpp", t, u"line %d", i);
            }
            finished.fetch_add(1);
        });
    }
    for (int s = 1; s < kSinks; ++s) {
        AttachLogSink(OpenSink(dir_, "sink" + std::to_string(s) + ".log", FileMode::Write));
        std::this_thread::yield();
    }
    // Joining must come before the detach below, or lines logged late would reach no sink and the
    // total would fall short.
    for (std::thread& thread : threads) {
        thread.join();
    }
    AttachLogSink(nullptr);

    // Every line reached exactly one sink, as one whole entry.
    size_t total = 0;
    for (int s = 0; s < kSinks; ++s) {
        for (const std::string& entry : Entries(ReadText(dir_.Path("sink" + std::to_string(s) + ".log")))) {
            ASSERT_NE(StampLength(entry), std::string::npos) << entry;
            ASSERT_NE(entry.find(" load.cpp("), std::string::npos) << entry;
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
    // 4 threads with 100 lines give 400 entries; each brings its own line and the sink's report,
    // so 800 lines are captured.
    EXPECT_EQ(capture_.Lines().size(), static_cast<size_t>(2 * kThreads * kLines));  // line and report
}

}  // namespace
}  // namespace Quibs::IO
