/*
 * Implements GameLibrary over the Win32 loader, keeping the HMODULE as a void* so that the header
 * needs no windows.h.
 */
#include <windows.h>

#include "game_library.h"

namespace Quibs::Testing {

bool GameLibrary::Open(const std::string& path, std::string* error) {
    // Releases the earlier library first, so a failed load leaves the object closed, not holding
    // the old one.
    Close();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    handle_ = module;
    return true;
}

void GameLibrary::Close() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

void* GameLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

}  // namespace Quibs::Testing
