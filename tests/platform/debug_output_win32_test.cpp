// The Windows debugger-output cases: the default destination is the debugger channel
// (OutputDebugStringW), which takes the line without failing whether a debugger listens or not,
// and the warnings name it. The cases that read the same on every system are in
// debug_output_common_test.cpp.

#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <string>

namespace Quibs::Platform {
namespace {

TEST(DebugOutputWin32Test, TheDebuggerChannelIsTheDefaultAndTakesALine) {
    EXPECT_EQ(ParseDebugOutputTarget(nullptr).kind, DebugOutputTarget::Kind::kSystemLog);
    EXPECT_TRUE(WriteDebugOutputTo(DebugOutputTarget(), u"to the debugger\n"));
    EXPECT_EQ(UnknownDebugOutputWarning("stdout"),
              "QUIBS_DEBUG_OUTPUT=stdout is not understood (use stderr or file:PATH); log lines go to the "
              "debugger output.");
}

}  // namespace
}  // namespace Quibs::Platform
