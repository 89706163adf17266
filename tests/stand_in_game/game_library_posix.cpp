/*
 * Implements GameLibrary over the dlopen family, with a null handle_ meaning closed.
 */
#include <dlfcn.h>

#include "game_library.h"

namespace Quibs::Testing {

bool GameLibrary::Open(const std::string& path, std::string* error) {
    Close();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // Read once into a variable, because dlerror clears its message and a second call would
        // return null.
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "dlopen failed";
        return false;
    }
    return true;
}

void GameLibrary::Close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* GameLibrary::Symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

}  // namespace Quibs::Testing
