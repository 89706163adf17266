#include "platform/module_path.h"

#include <windows.h>

#include <vector>

#include "platform/win32_text.h"

// The Windows form: GetModuleFileNameW of the executable, as UTF-8.

namespace Quibs::Platform {

std::string ModuleFileName() {
    // A full buffer means the path was cut short: grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < buffer.size()) {
            return Utf8FromWide(buffer.data(), length);
        }
        if (buffer.size() >= 32768) {
            return std::string();  // longer than any Windows path
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace Quibs::Platform
