#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quibs::Platform {

// A named shared-memory object that another process creates and writes, opened read-only.
//
// The object belongs to its writer, which may shrink it, remove its name or remove it and create
// a new object under the same name at any moment. None of that may harm the reader: MapView
// gives a view of the first bytes or fails, and it fails (so that the caller opens the name
// afresh) when the object held is too small or the name no longer refers to it. Once an object
// is held, MapView needs no further descriptor or handle, so a process that has used up its
// descriptors keeps reading the object it holds.
//
// The name is anyone's to take: whatever is found under it that is not a shared-memory object
// (a FIFO, a directory, another kind of named object) is refused at once, never waited on, and
// counts as no object.
//
// The view holds the bytes as they stood when it was made, read from the object with one call;
// the view is not a live window onto pages of the object, so no later change of the object's
// size can fault the reader. It may mix old and new values when the writer was writing at that
// moment, as a read through a live window would.
//
// Not thread-safe: one thread uses an object and its views at a time.
class SharedMemory {
public:
    // The first bytes of the object, as read when the view was made. Destroying the view is
    // unmapping it.
    class View {
    public:
        const uint8_t* Data() const { return bytes_.data(); }
        size_t Size() const { return bytes_.size(); }

    private:
        friend class SharedMemory;
        std::vector<uint8_t> bytes_;
    };

    // Why OpenReadOnly gave no object.
    enum class OpenError {
        None,             // it gave one
        Missing,          // nothing has the name
        AccessDenied,     // an object has the name, but this process may not read it
        NotSharedMemory,  // something that is not a shared-memory object has the name
        Failed,           // anything else (no descriptor or handle left, a name the system refuses)
    };
    struct OpenFailure {
        OpenError error = OpenError::None;
        std::string reason;  // the system's words for it, for a log line; empty with None
    };

    // Opens, read-only, the object that the name (without a leading '/') refers to now, without
    // ever blocking. Null when there is none, it cannot be opened or it is not a shared-memory
    // object; *failure (when given) then says why, and is reset to None on success.
    static std::unique_ptr<SharedMemory> OpenReadOnly(const char* name, OpenFailure* failure = nullptr);

    ~SharedMemory();  // closes the object
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // A view of the first `size` bytes, or nothing when the object is smaller than that, the
    // name has been removed or now refers to another object, or reading fails.
    std::optional<View> MapView(size_t size) const;

private:
    // What each system keeps of an open object; defined beside its implementation.
    struct State;

    explicit SharedMemory(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace Quibs::Platform
