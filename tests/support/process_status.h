#pragma once

#include <sys/types.h>

#include <cstdint>

namespace Quibs::Testing {

// What the system tells of a running process at one moment (its /proc entry): whether it still
// runs, how many descriptors it holds open, how many threads it has and how much memory it
// keeps resident. For tests that put a program they started under load and then check that it
// survived and gave back what the load took.
//
// A field the system could not tell (the process is gone, /proc is not mounted) is -1.
struct ProcessStatus {
    bool running = false;         // it exists and has not ended (a zombie has ended)
    int descriptors = -1;         // entries of /proc/<pid>/fd
    int threads = -1;             // entries of /proc/<pid>/task
    int64_t residentKb = -1;      // VmRSS: resident memory now
    int64_t peakResidentKb = -1;  // VmHWM: the most it ever held resident

    static ProcessStatus Of(pid_t pid);
};

}  // namespace Quibs::Testing
