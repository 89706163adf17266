/*
 * Runs each printing call with standard output captured and compares what was caught, line feed
 * included, with the exact text expected. One test walks a table of plain formatted lines and
 * escaped wide strings; the other escapes a named string and then checks that the caller's copy
 * still holds its control characters. In both, the capture has to exist before the call prints and
 * be finished before the comparison.
 */
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/stdout_capture.h"

// The lines as the relay writes them to standard output, caught in a file. That each line is
// flushed at once, while the writer runs on, is shown in console_output_terminal_test.cpp.

namespace {

using Quibs::WideString;
using Quibs::Testing::StdoutCapture;

struct LineCase {
    std::string name;
    // Held as a callable so that nothing is printed while the table is built; the call runs only
    // once a capture is in place.
    std::function<void()> print;
    std::string expected;
};

TEST(ConsoleOutputTest, Lines) {
    const std::vector<LineCase> cases = {
        {"announcement with an empty address",
         [] { PrintLine("KV RELAY on IP %s, port: %d. Set these values to Kavira connection settings.", "", 35000); },
         "KV RELAY on IP , port: 35000. Set these values to Kavira connection settings.\n"},
        {"literal ending in a line feed leaves an empty line", [] { PrintLine("banner\n"); }, "banner\n\n"},
        {"trailing blanks are kept", [] { PrintLine("%d frames sent                    ", 7); },
         "7 frames sent                    \n"},
        {"carriage return and line feed escaped", [] { PrintEscapedLine(WideString(u"a\r\nb")); }, "a\\r\\nb\n"},
        {"percent is not a format", [] { PrintEscapedLine(WideString(u"100%s done %d")); }, "100%s done %d\n"},
        {"low byte of a unit above U+00FF", [] { PrintEscapedLine(WideString(u"\u0141")); }, "A\n"},
        {"empty string", [] { PrintEscapedLine(WideString()); }, "\n"},
        {"empty text with a terminator", [] { PrintEscapedLine(WideString(u"")); }, "\n"},
        {"a unit whose low byte is a line break cannot break the line",
         [] { PrintEscapedLine(WideString(u"x\u010Ay\u010Dz")); }, "x\\ny\\rz\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the text compared is that of one call alone.
        StdoutCapture capture;
        c.print();
        EXPECT_EQ(capture.Finish(), c.expected);
    }
}

TEST(ConsoleOutputTest, EscapedLineLeavesTheCallersStringAlone) {
    const WideString text(u"a\r\nb");
    StdoutCapture capture;
    PrintEscapedLine(text);
    EXPECT_EQ(capture.Finish(), "a\\r\\nb\n");
    EXPECT_TRUE(text == u"a\r\nb");
}

}  // namespace
