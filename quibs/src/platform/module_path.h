#pragma once

#include <string>

namespace Quibs::Platform {

// The separator between folders in the paths this platform hands out and takes.
#if defined(_WIN32)
inline constexpr char16_t kDirectorySeparator = u'\\';
#else
inline constexpr char16_t kDirectorySeparator = u'/';
#endif

// The running executable's full path, UTF-8, as the system reports it (the target of
// /proc/self/exe on Linux: absolute, symbolic links resolved; GetModuleFileNameW on Windows).
// Empty when the system cannot tell.
// Safe to call from any thread.
std::string ModuleFileName();

}  // namespace Quibs::Platform
