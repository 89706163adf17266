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
// afresh) when the object held is too small or the name no longer refers to it.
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

    // Opens, read-only, the object that the name (without a leading '/') refers to now. Null
    // when there is none, or it cannot be opened.
    static std::unique_ptr<SharedMemory> OpenReadOnly(const char* name);

    ~SharedMemory();  // closes the object
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // A view of the first `size` bytes, or nothing when the object is smaller than that, the
    // name has been removed or now refers to another object, or reading fails.
    std::optional<View> MapView(size_t size) const;

private:
    SharedMemory(const char* name, int fd);

    std::string path_;  // "/" + name, as shm_open takes it
    int fd_;
};

}  // namespace Quibs::Platform
