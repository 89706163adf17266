#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::TempDir;
using Kind = DebugOutputTarget::Kind;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    target.path = dir.Path("debug.log");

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

// The process's own channel is chosen once per process, so each case runs in a forked child
// process (a death test) that sets the variable first. This works because this test program
// itself never writes to its own channel: the choice is still open in every child.
class ProcessChannelTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(ProcessChannelTest, StandardErrorWhenAsked) {
    EXPECT_EXIT(
        {
            setenv("QUIBS_DEBUG_OUTPUT", "stderr", 1);
            const bool ok = WriteDebugOutput(u"to standard error \u00e9\n");
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "to standard error \xc3\xa9");
}

TEST_F(ProcessChannelTest, FileWhenAskedAndTheChoiceStays) {
    TempDir dir;
    const std::string path = dir.Path("channel.log");
    EXPECT_EXIT(
        {
            setenv("QUIBS_DEBUG_OUTPUT", ("file:" + path).c_str(), 1);
            bool ok = WriteDebugOutput(u"one\n");
            // Read once: a later change of the variable does not move the channel.
            setenv("QUIBS_DEBUG_OUTPUT", "stderr", 1);
            ok = WriteDebugOutput(u"two\n") && ok;
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EQ(ReadText(path), "one\ntwo\n");
}

// A value that names no destination: one warning naming it, however many lines follow, and the
// lines go to the default destination (not to standard error).
TEST_F(ProcessChannelTest, UnknownSettingWarnsOnceAndTheSystemLogIsUsed) {
    EXPECT_EXIT(
        {
            setenv("QUIBS_DEBUG_OUTPUT", "file", 1);
            bool ok = WriteDebugOutput(u"one\n");
            ok = WriteDebugOutput(u"two\n") && ok;
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^QUIBS_DEBUG_OUTPUT=file is not understood \\(use stderr or file:PATH\\); log lines go to the "
        "system log\\.\n$");
}

// A file that cannot be written: one warning naming the value and the system's reason; the lines
// are not lost but go to the default destination.
TEST_F(ProcessChannelTest, UnwritableFileWarnsOnceAndTheSystemLogIsUsed) {
    TempDir dir;
    const std::string path = dir.Path("missing-folder/channel.log");
    EXPECT_EXIT(
        {
            setenv("QUIBS_DEBUG_OUTPUT", ("file:" + path).c_str(), 1);
            bool ok = WriteDebugOutput(u"one\n");
            ok = WriteDebugOutput(u"two\n") && ok;
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^QUIBS_DEBUG_OUTPUT=file:[^\n]*missing-folder/channel\\.log: cannot write to [^\n]*"
        "\\(No such file or directory\\); log lines go to the system log\\.\n$");
}

TEST(DebugOutputTest, WarningsNameTheValue) {
    EXPECT_EQ(UnknownDebugOutputWarning("stdout"),
              "QUIBS_DEBUG_OUTPUT=stdout is not understood (use stderr or file:PATH); log lines go to " +
                  std::string(DefaultDebugOutputName()) + ".");
    EXPECT_EQ(UnwritableDebugOutputWarning("/x/y.log", "Permission denied"),
              "QUIBS_DEBUG_OUTPUT=file:/x/y.log: cannot write to /x/y.log (Permission denied); log lines go to " +
                  std::string(DefaultDebugOutputName()) + ".");
}

TEST_F(ProcessChannelTest, SystemLogByDefault) {
    // Whether a system log daemon listens is up to the machine; the line must not go to
    // standard error, and the call must not fail or block without one.
    EXPECT_EXIT(
        {
            unsetenv("QUIBS_DEBUG_OUTPUT");
            const bool ok = WriteDebugOutput(u"to the system log\n");
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace Quibs::Platform
