/*
 * Claims the Windows telemetry block for one writer, maps it, and under Wine adds a second view
 * over the Linux object. Open takes the per-process event, the writer mutex and the named mapping
 * in that order, and a failure at one gives back those before it. Once the first view is mapped
 * Open succeeds: trouble with the Linux copy costs a warning, not the block. Close goes by
 * viewCount_: 0 means nothing is held, 1 the Windows block, 2 the copy as well. Both run on one
 * thread, since a mutex can be released only by the thread that owns it.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "block_path.h"
#include "shared_block.h"
#include "telemetry/telemetry_record.h"

// The Windows form: a named file mapping backed by the paging file, with a named mutex that marks
// its writer (Windows hands an abandoned mutex to the next waiter, so a game that crashed leaves
// a block that the next one takes over). A mutex may be taken again by the thread that holds it,
// so a second copy of the plugin in the same game (one in the game's plugins folder, one that
// Setup registered) is told by a named event of this process's, which the first copy holds. Under Wine the same bytes
// are also kept in a file mapping over the Linux shared-memory object, reached through drive Z:.

namespace {

constexpr auto kWriterMutexText = BlockPath("kvrelay-telemetry writer of ");
constexpr char kLinuxFolder[] = "Z:\\dev\\shm";
constexpr auto kLinuxCopyText = BlockPath("Z:\\dev\\shm\\");
constexpr auto kLinuxNameText = BlockPath("/dev/shm/");

// The system's text for an error code, without its line end, in the caller's buffer.
const char* SystemText(DWORD error, char* text, DWORD size) {
    // The returned count leaves out the terminating null, so it is at most size - 1 and the null
    // written at text[end] stays inside the buffer. IGNORE_INSERTS leaves placeholders such as %1
    // as they are, because no arguments are passed for them.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, size, nullptr);
    DWORD end = length;
    // "Access is denied.\r\n" has 19 characters: the line end and the full stop go, end becomes
    // 16, and the text fits inside a longer log line.
    while (end > 0 &&
           (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.')) {
        --end;
    }
    if (end == 0) {
        std::snprintf(text, size, "error %lu", static_cast<unsigned long>(error));
    } else {
        text[end] = '\0';
    }
    return text;
}

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t AsValue(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

// Wine and Proton say who they are through ntdll.
bool RunsUnderWine() {
    // GetModuleHandleA adds no reference to the module, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool SharedBlock::Open(const GameLog& log) {
    // A block this object still holds must go first: otherwise its own event would be found below
    // and reported as a second copy of the plugin.
    Close();
    char reason[256];
    const char* name = TelemetryRecord::BlockName;

    char inThisProcess[64];
    std::snprintf(inThisProcess, sizeof inThisProcess, "kvrelay-telemetry in process %lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    // Nothing waits on this event; only the existence of its name counts. The process number in
    // the name keeps two games apart, and the system closes the handle when the process ends.
    HANDLE here = CreateEventA(nullptr, TRUE, FALSE, inThisProcess);
    if (here == nullptr) {
        log.Error("cannot make the telemetry block %s: %s", name, SystemText(GetLastError(), reason, sizeof reason));
        return false;
    }
    // CreateEventA also succeeds when the name exists and then returns a handle to the old event,
    // so only the error code, read before any other call, tells the two cases apart.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(here);
        log.Error(
            "cannot make the telemetry block %s: the plugin is loaded twice in this game (a copy in the "
            "game's plugins folder and one that Setup registered?): remove one copy",
            name);
        return false;
    }

    HANDLE writer = CreateMutexA(nullptr, FALSE, kWriterMutexText.data());
    if (writer == nullptr) {
        log.Error("cannot make the telemetry block %s: its writer's lock: %s", name,
                  SystemText(GetLastError(), reason, sizeof reason));
        CloseHandle(here);
        return false;
    }
    // A timeout of 0 asks without waiting, so the game is not held up. WAIT_ABANDONED also makes
    // this thread the owner, which is how the block of a crashed game is taken over.
    const DWORD waited = WaitForSingleObject(writer, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        log.Error(
            "cannot make the telemetry block %s: another game's telemetry plugin is writing it "
            "(is a second game running?)",
            name);
        CloseHandle(writer);
        CloseHandle(here);
        return false;
    }
    // For failures after the mutex is owned. The earlier exits only close their handles, as they
    // have no ownership to release.
    auto release = [&] {
        ReleaseMutex(writer);
        CloseHandle(writer);
        CloseHandle(here);
    };

    // The code is cleared and then saved at once, because a successful call may also report
    // ERROR_ALREADY_EXISTS, and the failure branch of the mapping below still needs to know it.
    SetLastError(ERROR_SUCCESS);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, TelemetryRecord::Size, name);
    const DWORD created = GetLastError();
    if (mapping == nullptr) {
        // Mappings, mutexes, events and semaphores share one set of names, so a name taken by
        // another kind fails with this code.
        if (created == ERROR_INVALID_HANDLE) {
            log.Error("cannot make the telemetry block %s: another kind of object has that name", name);
        } else if (created == ERROR_ACCESS_DENIED) {
            log.Error("cannot make the telemetry block %s: no right to it (another user's?)", name);
        } else {
            log.Error("cannot make the telemetry block %s: %s", name, SystemText(created, reason, sizeof reason));
        }
        release();
        return false;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, TelemetryRecord::Size);
    if (view == nullptr) {
        const DWORD error = GetLastError();
        if (created == ERROR_ALREADY_EXISTS) {
            // A mapping cannot grow: an older, smaller one stays while any program holds it.
            log.Error(
                "cannot make the telemetry block %s: a smaller block of that name is still open "
                "(close the programs that read it, then start the game again): %s",
                name, SystemText(error, reason, sizeof reason));
        } else {
            log.Error("cannot make the telemetry block %s: cannot map it: %s", name,
                      SystemText(error, reason, sizeof reason));
        }
        CloseHandle(mapping);
        release();
        return false;
    }
    // The members are filled only when everything has succeeded, so a failed Open leaves
    // viewCount_ at 0 and a later Close does nothing.
    views_[0] = static_cast<uint8_t*>(view);
    viewCount_ = 1;
    handles_[kObject] = AsValue(mapping);
    handles_[kLock] = AsValue(writer);
    handles_[kInThisProcess] = AsValue(here);

    if (!RunsUnderWine()) {
        return true;
    }
    // The Linux copy. Each failure leaves the Windows block alone, with one warning line.
    auto withoutCopy = [&](const char* why, DWORD error) {
        if (error != ERROR_SUCCESS) {
            log.Warning("the Linux relay cannot see this game: %s %s: %s; only the Windows block %s is written", why,
                        kLinuxNameText.data(), SystemText(error, reason, sizeof reason), name);
        } else {
            log.Warning("the Linux relay cannot see this game: %s %s; only the Windows block %s is written", why,
                        kLinuxNameText.data(), name);
        }
        return true;
    };
    // Looking at the folder first lets a missing drive or folder have its own message, apart from
    // a file that cannot be opened.
    const DWORD folder = GetFileAttributesA(kLinuxFolder);
    if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        log.Warning(
            "the Linux relay cannot see this game: no drive Z: holds /dev/shm; only the Windows block %s is "
            "written",
            name);
        return true;
    }
    SetLastError(ERROR_SUCCESS);
    // OPEN_ALWAYS opens the file or makes it, and sets ERROR_ALREADY_EXISTS when it was there. The
    // sharing flags let other programs open, write or delete the file while this handle is open.
    HANDLE file = CreateFileA(kLinuxCopyText.data(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return withoutCopy("cannot open", GetLastError());
    }
    const bool fileExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    // Undoes the copy once its lock is held: a file made here is deleted, one that was there
    // before stays. Callers save GetLastError first, since these calls may change it.
    auto dropFile = [&] {
        CloseHandle(file);
        if (!fileExisted) {
            DeleteFileA(kLinuxCopyText.data());
        }
    };
    OVERLAPPED whole = {};
    // The lock covers the record's bytes and fails at once instead of waiting.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, TelemetryRecord::Size, 0, &whole)) {
        const DWORD error = GetLastError();
        // Only the handle is closed, without dropFile: a file that another writer has locked must
        // not be deleted under it.
        CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION) {
            return withoutCopy("another game's telemetry plugin is writing", ERROR_SUCCESS);
        }
        return withoutCopy("cannot lock", error);
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) {
        const DWORD error = GetLastError();
        dropFile();
        return withoutCopy("cannot inspect", error);
    }
    // A new file of 0 bytes grows to 253, while a longer one keeps its length, of which only the
    // first 253 bytes are mapped.
    if (size.QuadPart < static_cast<LONGLONG>(TelemetryRecord::Size)) {
        LARGE_INTEGER end = {};
        end.QuadPart = TelemetryRecord::Size;
        if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
            const DWORD error = GetLastError();
            dropFile();
            return withoutCopy("cannot make 253 bytes of", error);
        }
    }
    HANDLE copyMapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, TelemetryRecord::Size, nullptr);
    void* copy =
        copyMapping != nullptr ? MapViewOfFile(copyMapping, FILE_MAP_WRITE, 0, 0, TelemetryRecord::Size) : nullptr;
    // Null stands for either failure, of the mapping or of the view; copyMapping tells whether
    // there is a handle to close.
    if (copy == nullptr) {
        const DWORD error = GetLastError();
        if (copyMapping != nullptr) {
            CloseHandle(copyMapping);
        }
        dropFile();
        return withoutCopy("cannot map", error);
    }
    views_[1] = static_cast<uint8_t*>(copy);
    viewCount_ = 2;
    handles_[kCopyFile] = AsValue(file);
    handles_[kCopyMapping] = AsValue(copyMapping);
    return true;
}

void SharedBlock::Close() {
    if (viewCount_ == 0) {
        return;
    }
    // The copy goes first and its file is deleted after the view, the mapping and the file handle
    // have been given up.
    if (viewCount_ > 1) {
        UnmapViewOfFile(views_[1]);
        CloseHandle(AsHandle(handles_[kCopyMapping]));
        HANDLE file = AsHandle(handles_[kCopyFile]);
        OVERLAPPED whole = {};
        UnlockFileEx(file, 0, TelemetryRecord::Size, 0, &whole);
        CloseHandle(file);
        DeleteFileA(kLinuxCopyText.data());
        views_[1] = nullptr;
        handles_[kCopyMapping] = kNone;
        handles_[kCopyFile] = kNone;
    }
    UnmapViewOfFile(views_[0]);
    CloseHandle(AsHandle(handles_[kObject]));
    HANDLE writer = AsHandle(handles_[kLock]);
    // Released after the view and mapping are closed, so the next writer gets its turn only when
    // this one has let go of the block.
    ReleaseMutex(writer);
    CloseHandle(writer);
    CloseHandle(AsHandle(handles_[kInThisProcess]));
    handles_[kInThisProcess] = kNone;
    views_[0] = nullptr;
    viewCount_ = 0;
    handles_[kObject] = kNone;
    handles_[kLock] = kNone;
}
