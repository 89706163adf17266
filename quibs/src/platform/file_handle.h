#pragma once

#include <cstdint>
#include <string>

namespace Quibs::Platform {

// Files and folders as the engine's file streams and storage locations need them.
//
// Paths are zero-terminated UTF-16 (the POSIX side encodes them to UTF-8); a null or empty
// path fails every call that takes one. Every call reports failure by its result and never
// turns a failed system call into success. Retrying an interrupted call is the only retry:
// short reads and writes are returned as they come. All functions are safe to call from any
// thread; one handle is used by one thread at a time.

// Why a call that changes a file or a folder failed, for a caller whose advice to its user depends
// on it. Calls that take a FileFailure* fill it in (when it is not null) whenever they return false.
struct FileFailure {
    enum class Kind {
        kMissing,       // the path, or a folder on its way, is not there
        kAccessDenied,  // this user may not change it; on Windows also a file that another program
                        // holds open (a loaded DLL, a file opened without delete sharing) when it is
                        // to be replaced or removed
        kInUse,         // another program holds the file open and shares it with no one
        kReadOnly,      // the file system is mounted read-only, or the medium is write-protected
        kExists,        // something has the name already
        kOther,         // anything else; the reason says what
    };
    Kind kind = Kind::kOther;
    std::string reason;  // the system's words for it
};

// An open operating-system file: a descriptor on POSIX, carried as an integer of pointer
// width so that code above the seam needs no system header to hold one.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFileHandle = -1;

// How OpenFile treats the path. Every handle is opened close-on-exec with the random-access
// hint; files are shared: other handles and processes may open the same file at any time.
enum class FileDisposition {
    kReadExisting,       // read only; the path must name an existing entry that is not a directory
    kCreateOrTruncate,   // read and write; created when missing, emptied when it exists
    kOpenOrCreate,       // read and write; created when missing, contents kept, position at 0
    kReadWriteExisting,  // read and write; must exist and is kept as it is
};

// Returns the new handle, or kNoFileHandle when the file cannot be opened as asked (missing,
// a directory, no permission, ...). The caller owns the handle and closes it with CloseFile.
FileHandle OpenFile(const char16_t* path, FileDisposition disposition);

// Reads up to count bytes at the handle's position and advances it. Returns the bytes read
// (0 at the end of the file), or -1 when the read fails.
int64_t ReadFile(FileHandle handle, void* buffer, uint32_t count);

// Writes up to count bytes at the handle's position and advances it. Returns the bytes
// written, or -1 when the write fails.
int64_t WriteFile(FileHandle handle, const void* buffer, uint32_t count);

// Moves the handle's position to position bytes from the start of the file. False when the
// system refuses (for example a position beyond what the file system can address).
bool SeekFile(FileHandle handle, uint64_t position);

// Stores the file's current size in *size. False (and *size untouched) on failure.
bool QueryFileSize(FileHandle handle, uint64_t* size);

// Closes the handle. A handle of kNoFileHandle is ignored.
void CloseFile(FileHandle handle);

// True when path names an existing entry that is not a directory.
bool IsExistingFile(const char16_t* path);

// Creates one folder (not its parents). False when it cannot be created, also when it
// already exists (kExists).
bool MakeDirectory(const char16_t* path, FileFailure* failure = nullptr);

// Removes a file (not a folder). False when it cannot be removed.
bool UnlinkFile(const char16_t* path, FileFailure* failure = nullptr);

// Copies the file source to target, replacing an existing target file. The copy is written
// under a temporary name in target's folder and renamed over target only once complete, so a
// reader never sees a half-written target and a failed copy leaves target as it was. The copy
// gets source's permission bits. False when source is not a readable file or the copy fails.
// The temporary file's name is target's followed by ".copy-" and a unique ending, so that a
// program that picks files by their extension never takes it for target.
bool CopyFileReplacing(const char16_t* source, const char16_t* target, FileFailure* failure = nullptr);

}  // namespace Quibs::Platform
