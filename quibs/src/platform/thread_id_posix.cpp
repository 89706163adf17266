#include "platform/thread_id.h"

#include <unistd.h>

namespace Quibs::Platform {

uint32_t CurrentThreadId() {
    // Linux thread ids are positive and fit pid_t (at most 2^22 by the kernel's limit).
    return static_cast<uint32_t>(gettid());
}

}  // namespace Quibs::Platform
