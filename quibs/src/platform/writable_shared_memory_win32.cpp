/*
 * Holds a named object through a file-mapping handle and a view of it. Create makes or opens the
 * mapping and maps its start, and the instance keeps both until its destructor gives them back.
 * Remove and ReadCopy need no instance: each opens the name for itself and closes its handle
 * before returning.
 */
#include "platform/writable_shared_memory.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "platform/win32_text.h"

// The Windows form: CreateFileMappingA backed by the paging file and MapViewOfFile. A mapping
// has the size it was created with; an existing one opened by name keeps its size, and a view
// larger than it is refused (Step::Map).

namespace Quibs::Platform {

struct WritableSharedMemory::State {
    HANDLE mapping = nullptr;
};

WritableSharedMemory::WritableSharedMemory(std::unique_ptr<State> state, uint8_t* bytes, size_t size)
    : state_(std::move(state)), bytes_(bytes), size_(size) {}

bool WritableSharedMemory::IsValidName(const std::string& name) {
    // MAX_PATH includes the terminator, hence the strict comparison. Windows treats a backslash in
    // an object name as the end of a namespace prefix such as "Global\".
    return !name.empty() && name.size() < MAX_PATH && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name != "." && name != "..";
}

std::unique_ptr<WritableSharedMemory> WritableSharedMemory::Create(const std::string& name, size_t size, Step* step,
                                                                   std::string* reason) {
    // The size is passed as two 32-bit halves: 0x180000000 (6 GiB) becomes 1 and 0x80000000. It is
    // widened first because shifting a 32-bit size_t by 32 would be undefined.
    const unsigned long long wide = size;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                        static_cast<DWORD>(wide), name.c_str());
    // An existing name is no failure: the call then returns a handle to that object.
    if (mapping == nullptr) {
        *step = Step::Create;
        *reason = SystemErrorText(GetLastError());
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, size);
    if (view == nullptr) {
        *step = Step::Map;
        *reason = SystemErrorText(GetLastError());
        // Closed only after GetLastError was read, since a further system call may change the
        // error.
        CloseHandle(mapping);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->mapping = mapping;
    return std::unique_ptr<WritableSharedMemory>(
        new WritableSharedMemory(std::move(state), static_cast<uint8_t*>(view), size));
}

WritableSharedMemory::~WritableSharedMemory() {
    UnmapViewOfFile(bytes_);
    CloseHandle(state_->mapping);
}

WritableSharedMemory::RemoveResult WritableSharedMemory::Remove(const std::string& name, std::string* reason) {
    // Opening is only a test for the name. The handle is closed at once, so this call does not
    // itself keep the object alive.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping == nullptr) {
        // Saved before SystemErrorText runs, whose own system calls could replace the last error
        // that the comparison below needs.
        const DWORD error = GetLastError();
        *reason = SystemErrorText(error);
        return error == ERROR_FILE_NOT_FOUND ? RemoveResult::Missing : RemoveResult::Failed;
    }
    CloseHandle(mapping);
    return RemoveResult::Removed;
}

WritableSharedMemory::ReadResult WritableSharedMemory::ReadCopy(const std::string& name, uint8_t* buffer, size_t size,
                                                                size_t* held, std::string* reason) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping == nullptr) {
        const DWORD error = GetLastError();
        *reason = SystemErrorText(error);
        return error == ERROR_FILE_NOT_FOUND ? ReadResult::Missing : ReadResult::Failed;
    }
    // A view of the whole mapping; its region size is the mapping's size in whole pages, the
    // finest size Windows reports.
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        *reason = SystemErrorText(GetLastError());
        CloseHandle(mapping);
        return ReadResult::Failed;
    }
    MEMORY_BASIC_INFORMATION region;
    ReadResult result = ReadResult::Ok;
    // Because of the whole pages, a mapping created with 5000 bytes counts as 8192 where pages are
    // 4096 bytes, so a request for 6000 succeeds and one for 9000 is TooSmall.
    if (VirtualQuery(view, &region, sizeof region) == 0) {
        *reason = SystemErrorText(GetLastError());
        result = ReadResult::Failed;
    } else if (region.RegionSize < size) {
        *held = region.RegionSize;
        *reason =
            "the object holds " + std::to_string(region.RegionSize) + " bytes, fewer than " + std::to_string(size);
        result = ReadResult::TooSmall;
    } else {
        // The buffer is written in this branch alone, which keeps it unchanged on the other
        // results.
        std::memcpy(buffer, view, size);
    }
    // Success and both failures above meet here, so the view and the handle are released exactly
    // once.
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return result;
}

}  // namespace Quibs::Platform
