// The debugger-output cases that read the same on every system: the setting parsed, the
// warnings, and a file target that gets whole UTF-8 lines. The process's own channel and the
// default destination differ by system (debug_output_test.cpp: the system log, in forked
// children; debug_output_win32_test.cpp: the debugger channel).

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::ReadText;
using Quibs::Testing::TempDir;
using Kind = DebugOutputTarget::Kind;

TEST(DebugOutputTest, SettingSelectsTheDestination) {
    struct Case {
        const char* setting;
        Kind kind;
        const char* path;
        bool understood;
    };
    const Case cases[] = {
        {nullptr, Kind::kSystemLog, "", true},
        {"", Kind::kSystemLog, "", true},
        {"stderr", Kind::kStandardError, "", true},
        {"stdout", Kind::kSystemLog, "", false},  // standard output is never a destination
        {"STDERR", Kind::kSystemLog, "", false},
        {"file:", Kind::kSystemLog, "", false},
        {"file:/var/tmp/quibs debug.log", Kind::kFile, "/var/tmp/quibs debug.log", true},
        {"file:relative.log", Kind::kFile, "relative.log", true},
        {"syslog", Kind::kSystemLog, "", false},
        {"file:C:\\logs\\quibs debug.log", Kind::kFile, "C:\\logs\\quibs debug.log", true},
    };
    for (const Case& c : cases) {
        const DebugOutputTarget target = ParseDebugOutputTarget(c.setting);
        EXPECT_EQ(target.kind, c.kind) << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(target.path, c.path) << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(target.understood, c.understood) << (c.setting ? c.setting : "(unset)");
    }
}

TEST(DebugOutputTest, FileTargetAppendsWholeUtf8Lines) {
    TempDir dir;
    DebugOutputTarget target;
    target.kind = Kind::kFile;
    target.path = dir.Path("debug \xc3\xa9.log");  // a name beyond ASCII, in UTF-8

    EXPECT_TRUE(WriteDebugOutputTo(target, u"first\n"));
    EXPECT_TRUE(WriteDebugOutputTo(target, u"caf\u00e9 \U0001F600"));  // no line feed of its own
    EXPECT_TRUE(WriteDebugOutputTo(target, nullptr));
    EXPECT_TRUE(WriteDebugOutputTo(target, u"ends\r\n"));
    EXPECT_EQ(ReadText(target.path), "first\ncaf\xc3\xa9 \xf0\x9f\x98\x80\nends\r\n");

    target.path = dir.Path("missing-folder/debug.log");
    EXPECT_FALSE(WriteDebugOutputTo(target, u"lost\n"));
}

TEST(DebugOutputTest, LinesFromManyThreadsArriveWhole) {
    TempDir dir;
    DebugOutputTarget target;
    target.kind = Kind::kFile;
    target.path = dir.Path("debug.log");
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&target, t] {
            // A long line, so that a torn write would show.
            const std::u16string line = std::u16string(300, static_cast<char16_t>(u'a' + t)) + u"\n";
            for (int i = 0; i < kLines; ++i) {
                WriteDebugOutputTo(target, line.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::istringstream lines(ReadText(target.path));
    std::map<char, int> counts;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.size(), 300u);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "torn line";
        ++counts[line[0]];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[static_cast<char>('a' + t)], kLines);
    }
}

TEST(DebugOutputTest, WarningsNameTheValue) {
    EXPECT_EQ(UnknownDebugOutputWarning("stdout"),
              "QUIBS_DEBUG_OUTPUT=stdout is not understood (use stderr or file:PATH); log lines go to " +
                  std::string(DefaultDebugOutputName()) + ".");
    EXPECT_EQ(UnwritableDebugOutputWarning("/x/y.log", "Permission denied"),
              "QUIBS_DEBUG_OUTPUT=file:/x/y.log: cannot write to /x/y.log (Permission denied); log lines go to " +
                  std::string(DefaultDebugOutputName()) + ".");
}

}  // namespace
}  // namespace Quibs::Platform
