#pragma once

#include "cli/command_line.h"

// The exit codes every companion tool uses.
enum ExitCode : int {
    kExitOk = 0,       // finished, or stopped by the user (Ctrl+C, SIGTERM) or a --count/--seconds limit
    kExitFailure = 1,  // a runtime failure: the block, a file or the relay could not be used
    kExitUsage = CommandLine::ExitUsage,  // the command line was wrong; nothing was done
};
