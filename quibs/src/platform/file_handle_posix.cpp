#include "platform/file_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/utf8.h"

namespace Quibs::Platform {

namespace {

// The path as the kernel takes it; empty for a null or empty path.
std::string NativePath(const char16_t* path) { return EncodeUtf8(path); }

int ToDescriptor(FileHandle handle) { return static_cast<int>(handle); }

bool IsDirectory(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes all of count bytes (a copy must not stop at a short write). False on failure.
bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Records errno's meaning in *failure, when there is one; false, for the caller to return.
bool Failed(FileFailure* failure, int error) {
    if (failure != nullptr) {
        switch (error) {
            case ENOENT:
            case ENOTDIR:
                failure->kind = FileFailure::Kind::kMissing;
                break;
            case EACCES:
            case EPERM:
                failure->kind = FileFailure::Kind::kAccessDenied;
                break;
            case ETXTBSY:
            case EBUSY:
                failure->kind = FileFailure::Kind::kInUse;
                break;
            case EROFS:
                failure->kind = FileFailure::Kind::kReadOnly;
                break;
            case EEXIST:
                failure->kind = FileFailure::Kind::kExists;
                break;
            default:
                failure->kind = FileFailure::Kind::kOther;
                break;
        }
        failure->reason = std::system_category().message(error);
    }
    return false;
}

}  // namespace

FileHandle OpenFile(const char16_t* path, FileDisposition disposition) {
    const std::string native = NativePath(path);
    if (native.empty()) {
        return kNoFileHandle;
    }
    int flags = O_CLOEXEC;
    switch (disposition) {
        case FileDisposition::kReadExisting:
            flags |= O_RDONLY;
            break;
        case FileDisposition::kCreateOrTruncate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case FileDisposition::kOpenOrCreate:
            flags |= O_RDWR | O_CREAT;
            break;
        case FileDisposition::kReadWriteExisting:
            flags |= O_RDWR;
            break;
    }
    int fd;
    do {
        fd = open(native.c_str(), flags, 0666);  // the process's umask narrows the permissions
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return kNoFileHandle;
    }
    // A directory opens read-only on POSIX; as a file it must not open at all.
    if (IsDirectory(fd)) {
        close(fd);
        return kNoFileHandle;
    }
    // Only a hint for the page cache (no read-ahead); the open stands whatever it answers.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return static_cast<FileHandle>(fd);
}

int64_t ReadFile(FileHandle handle, void* buffer, uint32_t count) {
    if (handle == kNoFileHandle) {
        return -1;
    }
    ssize_t got;
    do {
        got = read(ToDescriptor(handle), buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t WriteFile(FileHandle handle, const void* buffer, uint32_t count) {
    if (handle == kNoFileHandle) {
        return -1;
    }
    ssize_t written;
    do {
        written = write(ToDescriptor(handle), buffer, count);
    } while (written < 0 && errno == EINTR);
    return written;
}

bool SeekFile(FileHandle handle, uint64_t position) {
    if (handle == kNoFileHandle || position > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return lseek(ToDescriptor(handle), static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool QueryFileSize(FileHandle handle, uint64_t* size) {
    struct stat info {};
    if (handle == kNoFileHandle || fstat(ToDescriptor(handle), &info) != 0) {
        return false;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

void CloseFile(FileHandle handle) {
    if (handle != kNoFileHandle) {
        // On Linux the descriptor is released even when close reports an error, so it is
        // never retried (a retry could close a descriptor another thread just opened).
        close(ToDescriptor(handle));
    }
}

bool IsExistingFile(const char16_t* path) {
    const std::string native = NativePath(path);
    struct stat info {};
    return !native.empty() && stat(native.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool MakeDirectory(const char16_t* path, FileFailure* failure) {
    const std::string native = NativePath(path);
    if (native.empty()) {
        return Failed(failure, ENOENT);
    }
    return mkdir(native.c_str(), 0777) == 0 || Failed(failure, errno);
}

bool UnlinkFile(const char16_t* path, FileFailure* failure) {
    const std::string native = NativePath(path);
    if (native.empty()) {
        return Failed(failure, ENOENT);
    }
    return unlink(native.c_str()) == 0 || Failed(failure, errno);
}

bool CopyFileReplacing(const char16_t* source, const char16_t* target, FileFailure* failure) {
    const std::string from = NativePath(source);
    const std::string to = NativePath(target);
    if (from.empty() || to.empty()) {
        return Failed(failure, ENOENT);
    }
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return Failed(failure, errno);
    }
    struct stat info {};
    if (fstat(in, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(in);
        return Failed(failure, error);
    }
    // The temporary file sits beside the target so that the final rename stays on one file
    // system and replaces the target in one step.
    std::vector<char> temp(to.begin(), to.end());
    const std::string suffix = ".copy-XXXXXX";
    temp.insert(temp.end(), suffix.begin(), suffix.end());
    temp.push_back('\0');
    const int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        close(in);
        return Failed(failure, error);
    }
    int error = 0;  // the first step's failure
    if (fchmod(out, info.st_mode & 07777) != 0) {
        error = errno;
    }
    std::vector<char> chunk(64 * 1024);
    while (error == 0) {
        const ssize_t got = read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got == 0 ? 0 : errno;
            break;
        }
        if (!WriteAll(out, chunk.data(), static_cast<size_t>(got))) {
            error = errno;
        }
    }
    close(in);
    if (close(out) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(temp.data(), to.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temp.data());
        return Failed(failure, error);
    }
    return true;
}

}  // namespace Quibs::Platform
