#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/pseudo_terminal.h"

namespace {

using Quibs::Platform::Console;
using Quibs::Testing::PseudoTerminal;
using Stdout = PseudoTerminal::Stdout;

// The handlers under test only take signals whose disposition is the default; give the child a
// known start whatever the test runner left.
void DefaultDispositions() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

// The child's exit code packs the five results; the output is what reached standard output.
int PrepareHideAndPlace() {
    DefaultDispositions();
    int bits = 0;
    if (Console::IsTerminal()) bits |= 1;
    if (Console::PrepareTerminal()) bits |= 2;
    if (Console::HideCursor()) bits |= 4;
    if (Console::SetCursorPosition(0, 8)) bits |= 8;
    if (Console::EnableEscapeSequences()) bits |= 16;
    std::fputs("line\n", stdout);
    return bits;
}

TEST(ConsoleTest, OnATerminalClearsHidesAndPlacesTheCursor) {
    const PseudoTerminal::Result result = PseudoTerminal::Capture(PrepareHideAndPlace);
    EXPECT_EQ(result.exitCode, 1 | 2 | 4 | 8 | 16);
    EXPECT_EQ(result.output, "\x1b[2J\x1b[H\x1b[?25l\x1b[9;1Hline\n");
}

// A terminal that cannot place its cursor (TERM dumb, or no TERM) is treated like no terminal
// for cursor control: nothing but the lines reaches it. Its width is still known.
TEST(ConsoleTest, DumbTerminalGetsNoControlSequences) {
    for (const char* type : {"dumb", ""}) {
        SCOPED_TRACE(type);
        const PseudoTerminal::Result result = PseudoTerminal::Capture([type] {
            if (type[0] != '\0') {
                ::setenv("TERM", type, 1);
            } else {
                ::unsetenv("TERM");
            }
            const bool control = Console::CursorControl();
            const bool cleared = Console::ClearToEndOfLine();
            const int columns = Console::Columns();
            return (PrepareHideAndPlace() == 1 && !control && !cleared && columns == 80) ? 0 : 1;
        });
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "line\n");
    }
}

// Writes go out whole and in order with what the C stream held; clearing to the end of the line
// is one sequence.
TEST(ConsoleTest, WriteKeepsItsPlaceAmongStreamOutput) {
    const PseudoTerminal::Result result = PseudoTerminal::Capture([] {
        std::fputs("stream ", stdout);
        const std::string big(5000, 'x');
        const bool written = Console::Write(big.data(), big.size());
        const bool cleared = Console::ClearToEndOfLine();
        return written && cleared ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "stream " + std::string(5000, 'x') + "\x1b[K");
}

TEST(ConsoleTest, OnAPipeWritesNoControlSequences) {
    const PseudoTerminal::Result result = PseudoTerminal::Capture(PrepareHideAndPlace, Stdout::Pipe);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "line\n");
}

TEST(ConsoleTest, OnAFileWritesNoControlSequences) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    const PseudoTerminal::Result result = PseudoTerminal::Capture([fd] {
        ::dup2(fd, STDOUT_FILENO);
        return PrepareHideAndPlace();
    });
    std::string written(64, '\0');
    const ssize_t n = ::pread(fd, written.data(), written.size(), 0);
    std::fclose(file);
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_GE(n, 0);
    written.resize(static_cast<size_t>(n));
    EXPECT_EQ(written, "line\n");
    EXPECT_EQ(result.output, "");
}

TEST(ConsoleTest, CursorPositionIsOneBasedRowThenColumn) {
    const PseudoTerminal::Result result = PseudoTerminal::Capture([] {
        const bool placed = Console::SetCursorPosition(12, 0);
        const bool negative = Console::SetCursorPosition(-1, 3);
        Console::ShowCursor();
        return (placed ? 1 : 0) | (negative ? 2 : 0);
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "\x1b[1;13H\x1b[?25h");
}

// The terminal's size as a window resized by its user sets it; nothing without a terminal.
TEST(ConsoleTest, SizeIsTheTerminalsWindow) {
    std::unique_ptr<PseudoTerminal> child = PseudoTerminal::StartFunction([] {
        std::printf("%dx%d\n", Console::Columns(), Console::Rows());
        std::fflush(stdout);
        std::fgetc(stdin);  // the test resizes the window meanwhile
        std::printf("%dx%d\n", Console::Columns(), Console::Rows());
        return 0;
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForOutput("80x24\n", 10000));
    ASSERT_TRUE(child->Resize(120, 40));
    ASSERT_TRUE(child->Type("\n"));
    const PseudoTerminal::Result result = child->Wait(10000);
    EXPECT_EQ(result.output, "80x24\n120x40\n");

    const PseudoTerminal::Result piped =
        PseudoTerminal::Capture([] { return Console::Columns() == 0 && Console::Rows() == 0 ? 0 : 1; }, Stdout::Pipe);
    EXPECT_EQ(piped.exitCode, 0);
}

// UTF-8 text is written only to a terminal whose locale names UTF-8: LC_ALL before LC_CTYPE
// before LANG, as the C library reads them; never to a pipe. Nothing is written by asking.
TEST(ConsoleTest, Utf8OnlyOnATerminalWithAUtf8Locale) {
    struct Case {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        bool expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", true},
        {nullptr, nullptr, "C.utf8", true},
        {nullptr, "de_DE.UTF-8", "C", true},
        {"C", "de_DE.UTF-8", "en_US.UTF-8", false},
        {"", "", "C.UTF-8", true},  // empty counts as not set
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcCtype ? c.lcCtype : "-") + " " +
                     (c.lang ? c.lang : "-"));
        for (const Stdout kind : {Stdout::Terminal, Stdout::Pipe}) {
            const PseudoTerminal::Result result = PseudoTerminal::Capture(
                [&c] {
                    const auto set = [](const char* name, const char* value) {
                        if (value != nullptr) {
                            ::setenv(name, value, 1);
                        } else {
                            ::unsetenv(name);
                        }
                    };
                    set("LC_ALL", c.lcAll);
                    set("LC_CTYPE", c.lcCtype);
                    set("LANG", c.lang);
                    return Console::EnableUtf8() ? 1 : 0;
                },
                kind);
            EXPECT_EQ(result.exitCode, kind == Stdout::Terminal && c.expected ? 1 : 0);
            EXPECT_EQ(result.output, "");
        }
    }
}

TEST(ConsoleTest, PrepareClearsOnlyOnce) {
    const PseudoTerminal::Result result = PseudoTerminal::Capture([] {
        DefaultDispositions();
        Console::PrepareTerminal();
        return Console::PrepareTerminal() ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "\x1b[2J\x1b[H");
}

// A relay ended by a signal leaves the terminal with its cursor shown, and still dies of that
// signal (its parent sees the same status as without the handler).
TEST(ConsoleTest, EndingSignalShowsTheCursorAgain) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        std::unique_ptr<PseudoTerminal> child = PseudoTerminal::StartFunction([] {
            DefaultDispositions();
            Console::PrepareTerminal();
            Console::HideCursor();
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
            for (;;) ::pause();
            return 0;
        });
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->WaitForOutput("ready\n", 10000));
        ASSERT_TRUE(child->Signal(signo));
        const PseudoTerminal::Result result = child->Wait(10000);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, signo);
        EXPECT_EQ(result.output, "\x1b[2J\x1b[H\x1b[?25lready\n\x1b[?25h");
    }
}

TEST(ConsoleTest, IgnoredHangupStaysIgnored) {
    const PseudoTerminal::Result result = PseudoTerminal::Capture([] {
        DefaultDispositions();
        ::signal(SIGHUP, SIG_IGN);  // as under nohup
        Console::PrepareTerminal();
        ::raise(SIGHUP);
        std::fputs("alive\n", stdout);
        return 0;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "\x1b[2J\x1b[Halive\n");
}

TEST(ConsoleTest, NormalExitShowsTheCursorAgain) {
    const PseudoTerminal::Result result = PseudoTerminal::Capture([] {
        DefaultDispositions();
        Console::PrepareTerminal();
        Console::HideCursor();
        std::exit(3);
        return 0;
    });
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "\x1b[2J\x1b[H\x1b[?25l\x1b[?25h");
}

}  // namespace
