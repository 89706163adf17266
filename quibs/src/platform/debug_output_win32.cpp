#include "platform/debug_output.h"

#include <windows.h>

#include <cstring>

#include "platform/utf8.h"
#include "platform/win32_text.h"

// The Windows form: the system log of the POSIX side is the debugger output channel here
// (OutputDebugStringW, one call per line); standard error and a file are chosen the same way,
// with QUIBS_DEBUG_OUTPUT, and written with one WriteFile per line.

namespace Quibs::Platform {

namespace {

// One WriteFile for the whole line; a write cut short continues with the rest.
bool WriteWhole(HANDLE handle, const std::string& bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// The setting as UTF-8, or nothing when the variable is unset.
bool ReadSetting(std::string* value) {
    const wchar_t* name = L"QUIBS_DEBUG_OUTPUT";
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return false;
    }
    std::wstring wide(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, wide.data(), needed);
    if (length >= needed) {
        return false;  // changed between the two calls; treated as unset
    }
    *value = Utf8FromWide(wide.data(), length);
    return true;
}

}  // namespace

bool WriteDebugOutputTo(const DebugOutputTarget& target, const char16_t* text, std::string* failure) {
    if (text == nullptr) {
        return true;
    }
    switch (target.kind) {
        case DebugOutputTarget::Kind::kSystemLog: {
            std::wstring line = WideFromUtf16(text);
            if (line.empty() || line.back() != L'\n') {
                line.push_back(L'\n');
            }
            OutputDebugStringW(line.c_str());
            return true;
        }
        case DebugOutputTarget::Kind::kStandardError:
        case DebugOutputTarget::Kind::kFile:
            break;
    }
    std::string line = EncodeUtf8(text);
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    if (target.kind == DebugOutputTarget::Kind::kStandardError) {
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (error == nullptr || error == INVALID_HANDLE_VALUE) {
            return false;
        }
        return WriteWhole(error, line);
    }
    // Opened for each line: the file may be moved away or removed between lines. Append-only
    // access puts each line at the end. Writers of the file, in this process and others, also
    // take turns on a lock byte far beyond any real end of the file, so that a line is never
    // lost or cut even where appends from several handles race (as under Wine); the lock covers
    // no data, so readers are never refused.
    const std::wstring path = WideFromUtf8(target.path);
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (failure != nullptr) {
            *failure = SystemErrorText(GetLastError());
        }
        return false;
    }
    OVERLAPPED lockByte = {};
    lockByte.Offset = 0xFFFFFFFEu;
    lockByte.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockByte) != 0;
    const bool ok = WriteWhole(file, line);
    if (!ok && failure != nullptr) {
        *failure = SystemErrorText(GetLastError());
    }
    if (locked) {
        UnlockFileEx(file, 0, 1, 0, &lockByte);
    }
    CloseHandle(file);
    return ok;
}

bool ReadDebugOutputSetting(std::string* value) { return ReadSetting(value); }

void WriteDebugOutputWarning(const std::string& line) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        WriteWhole(error, line + "\n");
    }
}

const char* DefaultDebugOutputName() { return "the debugger output"; }

}  // namespace Quibs::Platform
