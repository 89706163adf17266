// The Windows form of the console tests. Under the test runner standard output is a pipe, not a
// console, so every cursor call must report failure and write nothing, and escape sequences
// are refused.

#include "platform/console.h"

#include <gtest/gtest.h>

namespace Quibs::Platform {
namespace {

TEST(ConsoleWin32Test, WithoutAConsoleTheCursorCallsFail) {
    ASSERT_FALSE(Console::IsTerminal()) << "the test expects standard output on a pipe or file";
    EXPECT_FALSE(Console::PrepareTerminal());
    EXPECT_FALSE(Console::HideCursor());
    EXPECT_FALSE(Console::ShowCursor());
    EXPECT_FALSE(Console::SetCursorPosition(0, 8));
    EXPECT_FALSE(Console::EnableEscapeSequences());
}

TEST(ConsoleWin32Test, PositionsOutsideTheScreenRangeFail) {
    EXPECT_FALSE(Console::SetCursorPosition(-1, 0));
    EXPECT_FALSE(Console::SetCursorPosition(0, -1));
    EXPECT_FALSE(Console::SetCursorPosition(9999, 0));
    EXPECT_FALSE(Console::SetCursorPosition(0, 9999));
}

}  // namespace
}  // namespace Quibs::Platform
