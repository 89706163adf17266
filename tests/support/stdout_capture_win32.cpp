#include "support/stdout_capture.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

// The Windows form: a file in the temporary folder opened to be deleted when its last handle
// closes, put on descriptor 1 (_dup2) in binary mode, and made the process's standard-output
// handle too (SetStdHandle), which is what the console calls and GetStdHandle users write to.

namespace Quibs::Testing {

StdoutCapture::StdoutCapture() {
    static std::atomic<unsigned> counter{0};
    std::fflush(stdout);
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        ADD_FAILURE() << "no temporary folder: error " << GetLastError();
        return;
    }
    const std::wstring path = std::wstring(folder, length) + L"kvrelay_stdout_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "CreateFileW for the captured output: error " << GetLastError();
        return;
    }
    file_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (file_ < 0) {
        ADD_FAILURE() << "_open_osfhandle for the captured output";
        CloseHandle(handle);
        return;
    }
    savedHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    saved_ = _dup(1);
    if (saved_ < 0 || _dup2(file_, 1) < 0) {
        ADD_FAILURE() << "redirecting standard output";
        if (saved_ >= 0) _close(saved_);
        saved_ = -1;
        return;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish() {
    if (saved_ >= 0) {
        std::fflush(stdout);
        _dup2(saved_, 1);
        _close(saved_);
        saved_ = -1;
        SetStdHandle(STD_OUTPUT_HANDLE, static_cast<HANDLE>(savedHandle_));
        if (_lseek(file_, 0, SEEK_SET) == 0) {
            char chunk[4096];
            int n;
            while ((n = _read(file_, chunk, sizeof chunk)) > 0) text_.append(chunk, static_cast<size_t>(n));
        }
    }
    if (file_ >= 0) {
        _close(file_);
        file_ = -1;
    }
    return text_;
}

}  // namespace Quibs::Testing
