/*
 * Builds the paths the engine writes to, and copies and deletes files. The public path functions
 * take storageLock and then call the Locked helpers, which expect it held and fill the cached
 * values on first need. Write and cache paths both start from the module directory, and write
 * paths also depend on the instance number. CopyToPictures and RemoveFile use none of the cached
 * values and take no lock here.
 */
#include "core/storage_locations.h"

#include <string>

#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "platform/module_path.h"
#include "platform/mutex.h"
#include "platform/named_mutex.h"
#include "text/format.h"

namespace Quibs {

namespace {

// Zero is a real instance number, so the largest value marks one not yet determined.
constexpr uint32_t kUndetermined = 0xFFFFFFFFu;
// Zero-terminated, so that Append can take the separator as text.
constexpr char16_t kSeparator[] = {Platform::kDirectorySeparator, 0};

// Guards the cached values below.
QUIBS_CONSTINIT_MUTEX Platform::Mutex storageLock;
constinit WideString moduleDirectory QUIBS_GUARDED_BY(storageLock);
constinit uint32_t instanceNumber QUIBS_GUARDED_BY(storageLock) = kUndetermined;
constinit WideString cacheDirectory QUIBS_GUARDED_BY(storageLock);

WideString FromUtf8(const std::string& text) {
    WideString wide;
    wide.AssignUtf8(text.c_str(), static_cast<int32_t>(text.size()));
    return wide;
}

// The executable's full path as engine text.
WideString ModuleFileName() { return FromUtf8(Platform::ModuleFileName()); }

// Cuts the path after its last separator: "/opt/quibs/app" has it at index 10, so the first 11
// characters, "/opt/quibs/", are kept. When no separator is found the cache stays empty and the
// next call searches again.
WideString ModuleDirectoryLocked() QUIBS_REQUIRES(storageLock) {
    if (!moduleDirectory.IsEmpty()) {
        return moduleDirectory;
    }
    const WideString path = ModuleFileName();
    for (int32_t i = path.CharCount() - 1; i >= 0; --i) {
        if (path.Data()[i] == Platform::kDirectorySeparator) {
            moduleDirectory = path.Substring(0, i + 1);
            break;
        }
    }
    return moduleDirectory;
}

// With "app_0" and "app_1" already taken, the loop ends at 2. Keeping the result means the search,
// which claims a name, runs only once per process.
uint32_t InstanceNumberLocked() QUIBS_REQUIRES(storageLock) {
    if (instanceNumber != kUndetermined) {
        return instanceNumber;
    }
    const WideString fileName = ModuleFileName().FileName();
    uint32_t n = 0;
    while (Platform::CreateNamedMutex(Format(u"%s_%u", fileName, n).Data()) ==
           Platform::NamedMutexResult::kAlreadyExists) {
        ++n;
    }
    instanceNumber = n;
    return n;
}

// Appends to a copy, so CachePath can pass the cached folder without changing it.
WideString Concat(const WideString& a, const WideString& b) {
    WideString result = a;
    result.Append(b);
    return result;
}

}  // namespace

WideString ModuleDirectory() {
    Platform::MutexLock hold(&storageLock);
    return ModuleDirectoryLocked();
}

uint32_t InstanceNumber() {
    Platform::MutexLock hold(&storageLock);
    return InstanceNumberLocked();
}

WideString WritePath(const WideString& name) {
    Platform::MutexLock hold(&storageLock);
    WideString folder = ModuleDirectoryLocked();
    const uint32_t n = InstanceNumberLocked();
    folder.Append(n == 0 ? WideString(u"writepath") : Format(u"writepath_%u", n));
    folder.Append(kSeparator);
    Platform::MakeDirectory(folder.Data());  // an existing folder is fine
    return Concat(folder, name);
}

WideString CachePath(const WideString& name) {
    Platform::MutexLock hold(&storageLock);
    if (cacheDirectory.IsEmpty()) {
        cacheDirectory = ModuleDirectoryLocked();
        cacheDirectory.Append(u"writecache");
        cacheDirectory.Append(kSeparator);
        Platform::MakeDirectory(cacheDirectory.Data());
    }
    return Concat(cacheDirectory, name);
}

bool CopyToPictures(const WideString& source, const WideString& targetName, const WideString& subFolder) {
    const WideString name = targetName.IsEmpty() ? source.FileName() : targetName;
    WideString folder = FromUtf8(Platform::PicturesFolder());
    // Going on with an empty folder would aim the copy at the file system root.
    if (folder.IsEmpty()) {
        return false;
    }
    // A fresh account may have no pictures folder yet; the copy would fail without one.
    Platform::MakeDirectory(folder.Data());
    if (!subFolder.IsEmpty()) {
        folder.Append(kSeparator);
        folder.Append(subFolder);
        Platform::MakeDirectory(folder.Data());
    }
    folder.Append(kSeparator);
    folder.Append(name);
    return Platform::CopyFileReplacing(source.Data(), folder.Data());
}

bool RemoveFile(const WideString& path) {
    if (path.IsEmpty() || !Platform::IsExistingFile(path.Data())) {
        return false;
    }
    return Platform::UnlinkFile(path.Data());
}

}  // namespace Quibs
