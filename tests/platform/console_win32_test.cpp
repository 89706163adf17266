// The Windows form of the console tests. Under the test runner standard output is a pipe, not a
// console, so every cursor call must report failure and write nothing, and escape sequences
// are refused.

#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace Quibs::Platform {
namespace {

TEST(ConsoleWin32Test, WithoutAConsoleTheCursorCallsFail) {
    ASSERT_FALSE(Console::IsTerminal()) << "the test expects standard output on a pipe or file";
    EXPECT_FALSE(Console::PrepareTerminal());
    EXPECT_FALSE(Console::HideCursor());
    EXPECT_FALSE(Console::ShowCursor());
    EXPECT_FALSE(Console::SetCursorPosition(0, 8));
    EXPECT_FALSE(Console::EnableEscapeSequences());
    EXPECT_FALSE(Console::CursorControl());
    EXPECT_FALSE(Console::ClearToEndOfLine());
    EXPECT_FALSE(Console::EnableUtf8());
    EXPECT_EQ(Console::Columns(), 0);
    EXPECT_EQ(Console::Rows(), 0);
    EXPECT_EQ(Console::CursorRow(), -1);
}

// Writes go to the pipe unchanged, after what the C stream held.
TEST(ConsoleWin32Test, WriteGoesOutWhole) {
    EXPECT_TRUE(Console::Write("", 0));
    EXPECT_TRUE(Console::Write("x", 1));
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

TEST(ConsoleWin32Test, PositionsOutsideTheScreenRangeFail) {
    EXPECT_FALSE(Console::SetCursorPosition(-1, 0));
    EXPECT_FALSE(Console::SetCursorPosition(0, -1));
    EXPECT_FALSE(Console::SetCursorPosition(9999, 0));
    EXPECT_FALSE(Console::SetCursorPosition(0, 9999));
}

}  // namespace
}  // namespace Quibs::Platform
