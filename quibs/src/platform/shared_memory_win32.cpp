#include "platform/shared_memory.h"

#include <windows.h>

#include <cstring>

// The Windows form: a named file mapping opened with OpenFileMappingA for reading, and a view
// mapped with MapViewOfFile for each MapView, copied out and unmapped at once.
//
// Windows keeps a mapping's name alive while any handle to it is open and never lets its size
// change, so the POSIX side's checks (name moved on, object shrunk) cannot be met here: the
// object held is the object named for as long as the reader holds it. A mapping smaller than
// the view asked for makes MapViewOfFile fail, which is the failed view the caller expects
// (Wine keeps mapping sizes in whole pages, so there only a view beyond the last page fails; the
// bytes up to it are zero and belong to the mapping, so reading them is safe).
//
// The handle is kept in the int member that holds the descriptor on POSIX. Windows guarantees
// that kernel handles carry only 32 significant bits (HandleToLong / LongToHandle), so the
// round trip is exact.

namespace Quibs::Platform {

namespace {

HANDLE ToHandle(int stored) { return LongToHandle(stored); }

}  // namespace

SharedMemory::SharedMemory(const char* name, int fd) : path_(name), fd_(fd) {}

SharedMemory::~SharedMemory() { CloseHandle(ToHandle(fd_)); }

std::unique_ptr<SharedMemory> SharedMemory::OpenReadOnly(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping == nullptr) return nullptr;
    return std::unique_ptr<SharedMemory>(new SharedMemory(name, HandleToLong(mapping)));
}

std::optional<SharedMemory::View> SharedMemory::MapView(size_t size) const {
    if (size == 0) return View();  // MapViewOfFile would take 0 for the whole object
    const void* mapped = MapViewOfFile(ToHandle(fd_), FILE_MAP_READ, 0, 0, size);
    if (mapped == nullptr) return std::nullopt;
    View view;
    view.bytes_.resize(size);
    std::memcpy(view.bytes_.data(), mapped, size);
    UnmapViewOfFile(mapped);
    return view;
}

}  // namespace Quibs::Platform
