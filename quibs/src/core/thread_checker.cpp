#include "core/thread_checker.h"

#include <cstdio>
#include <cstdlib>

namespace Quibs {

#if QUIBS_THREAD_CHECKS_ON
void ThreadChecker::Fail(const char* function, uint32_t caller, uint32_t owner) {
    // Standard error, not the log: the process ends at once, and the log's writer may itself be
    // what was called from the wrong thread.
    std::fprintf(stderr, "thread check failed: %s called on thread %u; its object belongs to thread %u\n", function,
                 caller, owner);
    std::fflush(stderr);
    std::abort();
}
#endif

}  // namespace Quibs
