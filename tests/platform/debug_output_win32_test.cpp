// The Windows form of the debugger-output tests: the setting is parsed as on POSIX, a file
// target gets whole UTF-8 lines, and the default destination is the debugger channel
// (OutputDebugStringW), which takes the line without failing whether a debugger listens or not.

#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::TempDir;
using Kind = DebugOutputTarget::Kind;

std::string ReadText(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DebugOutputWin32Test, SettingSelectsTheDestination) {
    EXPECT_EQ(ParseDebugOutputTarget(nullptr).kind, Kind::kSystemLog);
    EXPECT_EQ(ParseDebugOutputTarget("stderr").kind, Kind::kStandardError);
    EXPECT_EQ(ParseDebugOutputTarget("stdout").kind, Kind::kSystemLog);
    EXPECT_EQ(ParseDebugOutputTarget("file:").kind, Kind::kSystemLog);
    const DebugOutputTarget file = ParseDebugOutputTarget("file:C:\\logs\\quibs debug.log");
    EXPECT_EQ(file.kind, Kind::kFile);
    EXPECT_EQ(file.path, "C:\\logs\\quibs debug.log");
    EXPECT_FALSE(ParseDebugOutputTarget("stdout").understood);
    // The warning names the value and the place the lines go instead.
    EXPECT_EQ(UnknownDebugOutputWarning("stdout"),
              "QUIBS_DEBUG_OUTPUT=stdout is not understood (use stderr or file:PATH); log lines go to the "
              "debugger output.");
}

TEST(DebugOutputWin32Test, FileTargetAppendsWholeUtf8LinesFromManyThreads) {
    TempDir dir;
    DebugOutputTarget target;
    target.kind = Kind::kFile;
    target.path = dir.Path("log \xc3\xa9.txt");
    ASSERT_TRUE(WriteDebugOutputTo(target, u"first \u00e9"));
    EXPECT_EQ(ReadText(target.path), "first \xc3\xa9\n");

    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&target, t] {
            const std::u16string line(40, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < kLines; ++i) {
                WriteDebugOutputTo(target, line.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string text = ReadText(target.path);
    size_t lines = 0;
    for (size_t at = text.find('\n') + 1; at < text.size(); ++lines) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        EXPECT_EQ(line, std::string(40, line.empty() ? '?' : line[0]));
        at = end + 1;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

TEST(DebugOutputWin32Test, MissingFolderIsAFailureAndTheDebuggerChannelIsNot) {
    TempDir dir;
    DebugOutputTarget target;
    target.kind = Kind::kFile;
    target.path = dir.Path("missing/log.txt");
    EXPECT_FALSE(WriteDebugOutputTo(target, u"lost"));
    EXPECT_TRUE(WriteDebugOutputTo(DebugOutputTarget(), u"to the debugger\n"));
}

}  // namespace
}  // namespace Quibs::Platform
