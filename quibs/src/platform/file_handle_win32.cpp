#include "platform/file_handle.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win32_text.h"

// The Windows form: CreateFileW and the file calls beside it. A handle is a kernel HANDLE, and
// INVALID_HANDLE_VALUE is kNoFileHandle (-1). Files are opened shared for reading, writing and
// deletion, as the POSIX side's files are, and handles are not inherited by child processes.

namespace Quibs::Platform {

namespace {

HANDLE ToNative(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsDirectoryAttributes(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Distinguishes the temporary copies made by this process at the same moment.
std::atomic<unsigned> copyCounter{0};

// Records the system error's meaning in *failure, when there is one; false, for the caller to return.
bool Failed(FileFailure* failure, DWORD error) {
    if (failure != nullptr) {
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_NAME:
                failure->kind = FileFailure::Kind::kMissing;
                break;
            case ERROR_ACCESS_DENIED:
                failure->kind = FileFailure::Kind::kAccessDenied;
                break;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_USER_MAPPED_FILE:
                failure->kind = FileFailure::Kind::kInUse;
                break;
            case ERROR_WRITE_PROTECT:
                failure->kind = FileFailure::Kind::kReadOnly;
                break;
            case ERROR_ALREADY_EXISTS:
            case ERROR_FILE_EXISTS:
                failure->kind = FileFailure::Kind::kExists;
                break;
            default:
                failure->kind = FileFailure::Kind::kOther;
                break;
        }
        failure->reason = SystemErrorText(error);
    }
    return false;
}

}  // namespace

FileHandle OpenFile(const char16_t* path, FileDisposition disposition) {
    const std::wstring native = WideFromUtf16(path);
    if (native.empty()) {
        return kNoFileHandle;
    }
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD creation = OPEN_EXISTING;
    switch (disposition) {
        case FileDisposition::kReadExisting:
            access = GENERIC_READ;
            creation = OPEN_EXISTING;
            break;
        case FileDisposition::kCreateOrTruncate:
            creation = CREATE_ALWAYS;
            break;
        case FileDisposition::kOpenOrCreate:
            creation = OPEN_ALWAYS;
            break;
        case FileDisposition::kReadWriteExisting:
            creation = OPEN_EXISTING;
            break;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open, as a file must not.
    HANDLE file = CreateFileW(native.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              creation, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return kNoFileHandle;
    }
    return reinterpret_cast<FileHandle>(file);
}

int64_t ReadFile(FileHandle handle, void* buffer, uint32_t count) {
    if (handle == kNoFileHandle) {
        return -1;
    }
    DWORD got = 0;
    if (!::ReadFile(ToNative(handle), buffer, count, &got, nullptr)) {
        return -1;
    }
    return got;
}

int64_t WriteFile(FileHandle handle, const void* buffer, uint32_t count) {
    if (handle == kNoFileHandle) {
        return -1;
    }
    DWORD written = 0;
    if (!::WriteFile(ToNative(handle), buffer, count, &written, nullptr)) {
        return -1;
    }
    return written;
}

bool SeekFile(FileHandle handle, uint64_t position) {
    if (handle == kNoFileHandle || position > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(ToNative(handle), distance, nullptr, FILE_BEGIN) != 0;
}

bool QueryFileSize(FileHandle handle, uint64_t* size) {
    LARGE_INTEGER value;
    if (handle == kNoFileHandle || !GetFileSizeEx(ToNative(handle), &value)) {
        return false;
    }
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

void CloseFile(FileHandle handle) {
    if (handle != kNoFileHandle) {
        CloseHandle(ToNative(handle));
    }
}

bool IsExistingFile(const char16_t* path) {
    const std::wstring native = WideFromUtf16(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    return !native.empty() && GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data) != 0 &&
           !IsDirectoryAttributes(data.dwFileAttributes);
}

bool MakeDirectory(const char16_t* path, FileFailure* failure) {
    const std::wstring native = WideFromUtf16(path);
    if (native.empty()) {
        return Failed(failure, ERROR_PATH_NOT_FOUND);
    }
    return CreateDirectoryW(native.c_str(), nullptr) != 0 || Failed(failure, GetLastError());
}

bool UnlinkFile(const char16_t* path, FileFailure* failure) {
    const std::wstring native = WideFromUtf16(path);
    if (native.empty()) {
        return Failed(failure, ERROR_FILE_NOT_FOUND);
    }
    return DeleteFileW(native.c_str()) != 0 || Failed(failure, GetLastError());
}

bool CopyFileReplacing(const char16_t* source, const char16_t* target, FileFailure* failure) {
    const std::wstring from = WideFromUtf16(source);
    const std::wstring to = WideFromUtf16(target);
    if (from.empty() || to.empty()) {
        return Failed(failure, ERROR_FILE_NOT_FOUND);
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &data)) {
        return Failed(failure, GetLastError());
    }
    if (IsDirectoryAttributes(data.dwFileAttributes)) {
        return Failed(failure, ERROR_DIRECTORY);
    }
    // The copy is made beside the target under a name of its own (CopyFileW copies the contents
    // and the attributes), then moved over the target in one step.
    const std::wstring temp =
        to + L".copy-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(copyCounter.fetch_add(1));
    if (!CopyFileW(from.c_str(), temp.c_str(), TRUE)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());  // a copy that failed part-way may leave its file
        return Failed(failure, error);
    }
    if (!MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        return Failed(failure, error);
    }
    return true;
}

}  // namespace Quibs::Platform
