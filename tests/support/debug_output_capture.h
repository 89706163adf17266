#pragma once

#include <string>
#include <vector>

namespace Quibs::Testing {

// Captures what the process writes to its debugger output channel (the engine's log lines).
//
// The first capture of a process points the channel at a file in a temporary folder of its
// own (QUIBS_DEBUG_OUTPUT=file:PATH). The channel is chosen once per process, at the first
// log line, so a test program that captures must not log before its first capture is made
// (a capture made too late sees nothing). A capture fails its test when QUIBS_DEBUG_OUTPUT
// no longer names its file. Each capture sees only the lines
// written after it was made. Captures are made and read on one thread; the lines they see
// may come from any thread.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Everything written since the capture was made, as UTF-8 bytes.
    std::string Text() const;

    // The same split at each line feed, the line feeds removed (a final unterminated piece
    // counts as a line).
    std::vector<std::string> Lines() const;

private:
    size_t start_ = 0;
};

}  // namespace Quibs::Testing
