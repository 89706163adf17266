#include "console/console_output.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "support/pseudo_terminal.h"

// The console lines seen from outside while the writer runs on: a child process whose standard
// output is a pipe.

namespace {

using Quibs::WideString;
using Quibs::Testing::PseudoTerminal;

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
