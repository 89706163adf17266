#pragma once

// The Windows build's stand-in for the POSIX header, on the include path of the Windows test
// programs only, so that suites which limit resources in one case still build. Windows has no
// per-process resource limits of this kind: getrlimit reports none, and setrlimit fails with
// ENOSYS, so a case that depends on a limit cannot pass (such cases are disabled by name in
// cmake/windows_tests.cmake).

#include <cerrno>
#include <cstdint>

typedef uint64_t rlim_t;

#define RLIM_INFINITY (~static_cast<rlim_t>(0))
#define RLIMIT_NOFILE 7
#define RLIMIT_AS 9

struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};

inline int getrlimit(int /*resource*/, rlimit* limit) {
    limit->rlim_cur = RLIM_INFINITY;
    limit->rlim_max = RLIM_INFINITY;
    return 0;
}

inline int setrlimit(int /*resource*/, const rlimit* /*limit*/) {
    errno = ENOSYS;
    return -1;
}
