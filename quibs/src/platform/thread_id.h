#pragma once

#include <cstdint>

namespace Quibs::Platform {

// The calling thread's identifier as the operating system numbers it (the kernel thread id on
// Linux), 32 bits. Unique among the threads alive at one time; on Linux the main thread's
// id equals the process id. Safe to call from any thread; cannot fail.
uint32_t CurrentThreadId();

}  // namespace Quibs::Platform
