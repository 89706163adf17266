#include "console_output.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/pseudo_terminal.h"

namespace {

using Quibs::WideString;
using Quibs::Testing::PseudoTerminal;

struct LineCase {
    std::string name;
    std::function<void()> print;
    std::string expected;
};

TEST(ConsoleOutputTest, Lines) {
    const std::vector<LineCase> cases = {
        {"announcement with an empty address",
         [] {
             PrintLine("KV RELAY on IP %s, port: %d. Set these values to Kavira connection settings.", "",
                       35000);
         },
         "KV RELAY on IP , port: 35000. Set these values to Kavira connection settings.\n"},
        {"literal ending in a line feed leaves an empty line", [] { PrintLine("banner\n"); },
         "banner\n\n"},
        {"trailing blanks are kept", [] { PrintLine("%d frames sent                    ", 7); },
         "7 frames sent                    \n"},
        {"carriage return and line feed escaped", [] { PrintEscapedLine(WideString(u"a\r\nb")); },
         "a\\r\\nb\n"},
        {"percent is not a format", [] { PrintEscapedLine(WideString(u"100%s done %d")); },
         "100%s done %d\n"},
        {"low byte of a unit above U+00FF", [] { PrintEscapedLine(WideString(u"\u0141")); }, "A\n"},
        {"empty string", [] { PrintEscapedLine(WideString()); }, "\n"},
        {"empty text with a terminator", [] { PrintEscapedLine(WideString(u"")); }, "\n"},
        {"a unit whose low byte is a line break cannot break the line",
         [] { PrintEscapedLine(WideString(u"x\u010Ay\u010Dz")); }, "x\\ny\\rz\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PseudoTerminal::Result result = PseudoTerminal::Capture([&c] {
            c.print();
            return 0;
        });
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, c.expected);
    }
}

TEST(ConsoleOutputTest, EscapedLineLeavesTheCallersStringAlone) {
    const WideString text(u"a\r\nb");
    const PseudoTerminal::Result result = PseudoTerminal::Capture([&text] {
        PrintEscapedLine(text);
        return text == u"a\r\nb" ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0);
}

// A pipe is fully buffered by the C library; the line must still arrive while the writer runs.
TEST(ConsoleOutputTest, EachLineIsFlushedAtOnce) {
    for (const bool escaped : {false, true}) {
        SCOPED_TRACE(escaped);
        std::unique_ptr<PseudoTerminal> child = PseudoTerminal::StartFunction(
            [escaped] {
                if (escaped) {
                    PrintEscapedLine(WideString(u"status"));
                } else {
                    PrintLine("status");
                }
                for (;;) ::pause();
                return 0;
            },
            PseudoTerminal::Stdout::Pipe);
        ASSERT_TRUE(child);
        EXPECT_TRUE(child->WaitForOutput("status\n", 10000));
    }
}

}  // namespace
