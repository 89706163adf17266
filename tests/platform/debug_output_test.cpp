// The POSIX debugger-output cases: the process's own channel, chosen once per process from the
// setting, with the system log as its default. The cases that read the same on every system are
// in debug_output_common_test.cpp.

#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::ReadText;
using Quibs::Testing::TempDir;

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
