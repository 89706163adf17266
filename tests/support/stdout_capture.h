#pragma once

#include <string>

namespace Quibs::Testing {

// Sends the process's standard output to a temporary file from construction to Finish, so that
// the console lines a test provokes can be compared and do not litter the test log. Everything
// written through the C stream stdout or descriptor 1 is caught (on Windows also what is written
// to the process's standard-output handle, which the capture replaces as well), byte for byte:
// the file is binary, so no line-end translation is added.
//
// stdout is flushed when the capture starts and ends, so nothing printed before it is caught and
// nothing printed during it is lost. When the file cannot be made a test failure is added and
// nothing is captured. One capture at a time, driven by one test thread; other threads may print
// meanwhile (their lines are caught too).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Puts standard output back and returns everything written meanwhile. Later calls return the
    // same text.
    std::string Finish();

private:
    int file_ = -1;                // the temporary file, removed once closed
    int saved_ = -1;               // the standard output to put back
    void* savedHandle_ = nullptr;  // Windows: the standard-output handle to put back
    std::string text_;
};

}  // namespace Quibs::Testing
