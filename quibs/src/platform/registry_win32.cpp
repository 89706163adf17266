#include "platform/registry.h"

#include <windows.h>

#include <vector>

#include "platform/win32_text.h"

// The Windows form: RegOpenKeyExW in the 64-bit view, then RegQueryValueExW for the value's type
// and size before its text (RegGetValueW's answer to a value of another type differs between
// systems). Errors map as the other seam files map them: not found is Missing, access denied is
// AccessDenied, the rest Failed with the system's text.

namespace Quibs::Platform {

namespace {

RegistryString Failure(LONG error) {
    RegistryString result;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        result.state = RegistryString::State::Missing;
        return result;
    }
    result.state = error == ERROR_ACCESS_DENIED ? RegistryString::State::AccessDenied : RegistryString::State::Failed;
    result.reason = SystemErrorText(static_cast<unsigned long>(error));
    return result;
}

// The text of a REG_EXPAND_SZ value with the environment's variables put in.
std::wstring Expanded(const std::wstring& text) {
    const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) {
        return text;
    }
    std::wstring out(size, L'\0');
    const DWORD written = ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
    if (written == 0 || written > size) {
        return text;
    }
    out.resize(written - 1);
    return out;
}

}  // namespace

RegistryString ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name) {
    HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY opened = nullptr;
    LONG error = RegOpenKeyExW(base, WideFromUtf8(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened);
    if (error != ERROR_SUCCESS) {
        return Failure(error);
    }
    const std::wstring valueName = WideFromUtf8(name);
    RegistryString result;
    // The value may change between the size and the read: try again while it grew.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        error = RegQueryValueExW(opened, valueName.c_str(), nullptr, &type, nullptr, &size);
        if (error != ERROR_SUCCESS) {
            break;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            result.state = RegistryString::State::NotAString;
            RegCloseKey(opened);
            return result;
        }
        // Room for a terminator the stored text may lack.
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
        DWORD got = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
        error = RegQueryValueExW(opened, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
        if (error == ERROR_MORE_DATA) {
            continue;
        }
        if (error != ERROR_SUCCESS) {
            break;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            result.state = RegistryString::State::NotAString;
            RegCloseKey(opened);
            return result;
        }
        std::wstring value(text.data());  // up to the first zero character
        if (type == REG_EXPAND_SZ) {
            value = Expanded(value);
        }
        result.state = RegistryString::State::Found;
        result.value = Utf8FromWide(value.data(), value.size());
        RegCloseKey(opened);
        return result;
    }
    RegCloseKey(opened);
    return Failure(error);
}

}  // namespace Quibs::Platform
