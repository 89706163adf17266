#include "platform/shared_memory.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "platform/win32_text.h"

// The Windows form: a named file mapping opened with OpenFileMappingA for reading, and a view
// mapped with MapViewOfFile for each MapView, copied out and unmapped at once.
//
// Windows keeps a mapping's name alive while any handle to it is open and never lets its size
// change, so the POSIX side's checks (name moved on, object shrunk) cannot be met here: the
// object held is the object named for as long as the reader holds it. A mapping smaller than
// the view asked for makes MapViewOfFile fail, which is the failed view the caller expects
// (Wine keeps mapping sizes in whole pages, so there only a view beyond the last page fails; the
// bytes up to it are zero and belong to the mapping, so reading them is safe). Opening never
// blocks, and a name held by another kind of object (an event, a mutex) fails to open.

namespace Quibs::Platform {

struct SharedMemory::State {
    HANDLE mapping = nullptr;
};

SharedMemory::SharedMemory(std::unique_ptr<State> state) : state_(std::move(state)) {}

SharedMemory::~SharedMemory() { CloseHandle(state_->mapping); }

std::unique_ptr<SharedMemory> SharedMemory::OpenReadOnly(const char* name, OpenFailure* failure) {
    OpenFailure ignored;
    OpenFailure& out = failure != nullptr ? *failure : ignored;
    out = OpenFailure();
    if (name == nullptr || name[0] == '\0') {
        out.error = OpenError::Failed;
        out.reason = "no name";
        return nullptr;
    }
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping == nullptr) {
        const DWORD error = GetLastError();
        out.reason = SystemErrorText(error);
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
                out.error = OpenError::Missing;
                break;
            case ERROR_ACCESS_DENIED:
                out.error = OpenError::AccessDenied;
                break;
            case ERROR_INVALID_HANDLE:  // the name belongs to another kind of object
                out.error = OpenError::NotSharedMemory;
                out.reason = "another kind of object, not a file mapping";
                break;
            default:
                out.error = OpenError::Failed;
                break;
        }
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->mapping = mapping;
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(state)));
}

std::optional<SharedMemory::View> SharedMemory::MapView(size_t size) const {
    if (size == 0) return View();  // MapViewOfFile would take 0 for the whole object
    const void* mapped = MapViewOfFile(state_->mapping, FILE_MAP_READ, 0, 0, size);
    if (mapped == nullptr) return std::nullopt;
    View view;
    view.bytes_.resize(size);
    std::memcpy(view.bytes_.data(), mapped, size);
    UnmapViewOfFile(mapped);
    return view;
}

}  // namespace Quibs::Platform
