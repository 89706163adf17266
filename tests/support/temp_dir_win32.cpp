#include "support/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <system_error>

// The Windows form of TempDir: a folder under the system's temporary folder (GetTempPathW),
// named for the process and a counter and made with CreateDirectoryW, which fails rather than
// reuse a folder that exists. Paths use '/', which every Windows file call accepts.

namespace Quibs::Testing {

namespace {

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        ADD_FAILURE() << "no temporary folder: error " << GetLastError();
        return;
    }
    std::wstring root(base, length);
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) {
        root.pop_back();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = root + L"\\quibs_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                       std::to_wstring(GetTickCount()) + L"_" + std::to_wstring(counter++);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = Utf8(candidate);
            for (char& c : path_) {
                if (c == '\\') {
                    c = '/';
                }
            }
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    ADD_FAILURE() << "cannot make a temporary folder under " << Utf8(root) << ": error " << GetLastError();
}

TempDir::~TempDir() {
    if (path_.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::u8path(path_), error);
    // A folder that cannot be removed is left behind; the test's own checks have already run.
}

std::string TempDir::Path(const std::string& name) const { return path_ + "/" + name; }

std::u16string TempDir::WidePath(const std::string& name) const {
    return Utf8ToUtf16(name.empty() ? path_ : Path(name));
}

std::u16string Utf8ToUtf16(const std::string& text) {
    if (text.empty()) {
        return std::u16string();
    }
    // Invalid sequences become U+FFFD, as in the POSIX form.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return std::u16string(wide.begin(), wide.end());
}

}  // namespace Quibs::Testing
