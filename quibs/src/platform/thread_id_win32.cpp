/*
 * The system's id is a DWORD, already 32 bits wide.
 */
#include "platform/thread_id.h"

#include <windows.h>

namespace Quibs::Platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

}  // namespace Quibs::Platform
