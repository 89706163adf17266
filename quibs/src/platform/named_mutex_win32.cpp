#include "platform/named_mutex.h"

#include <windows.h>

#include <string>

#include "platform/win32_text.h"

// The Windows form: a named mutex object (CreateMutexW). Its name lives while a handle to it is
// open, so the creator keeps its handle for the life of the process and the system releases it
// when the process ends. A process that meets a taken name closes the handle it was given at
// once, so that, as on POSIX, only the creator keeps the name alive.

namespace Quibs::Platform {

NamedMutexResult CreateNamedMutex(const char16_t* name) {
    const std::wstring native = WideFromUtf16(name);
    if (native.empty()) {
        return NamedMutexResult::kFailed;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, native.c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        return NamedMutexResult::kFailed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return NamedMutexResult::kAlreadyExists;
    }
    // Held for the life of the process: the handle is deliberately never closed.
    return NamedMutexResult::kCreated;
}

}  // namespace Quibs::Platform
