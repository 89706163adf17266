#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Quibs::Platform {

// A named shared-memory object that this process creates (or opens, when the name exists) and
// writes, mapped read-write and shared so that every write is at once visible to readers: a
// POSIX shared-memory object "/NAME" (mode 0644) on POSIX, a named file mapping backed by the
// paging file on Windows.
//
// The object is never shrunk: an existing object smaller than the size asked for is grown
// (POSIX), since shrinking one that another program has mapped larger would take memory away
// under its feet. Destroying the object unmaps and closes it. On POSIX the name stays until
// Remove unlinks it; on Windows a name lives as long as any process holds the object open.
//
// Not thread-safe: one owner.
class WritableSharedMemory {
public:
    // The step at which Create failed.
    enum class Step { Create, Inspect, Size, Map };

    enum class RemoveResult { Removed, Missing, Failed };
    enum class ReadResult { Ok, Missing, TooSmall, Failed };

    // Whether name (without a leading '/') can name an object: not empty, no '/' (nor '\' on
    // Windows), not "." or "..", short enough for the system.
    static bool IsValidName(const std::string& name);

    // Creates or opens the object and maps its first `size` bytes. Null on failure, with the step
    // in *step and the system's reason in *reason.
    static std::unique_ptr<WritableSharedMemory> Create(const std::string& name, size_t size, Step* step,
                                                        std::string* reason);

    // Removes the name. POSIX: unlinks it (Missing when no object has the name). Windows: the
    // name cannot be taken from the processes that hold it and goes with their last handle, so
    // this reports Missing when no object has the name and Removed otherwise. *reason is set on
    // Missing and Failed.
    static RemoveResult Remove(const std::string& name, std::string* reason);

    // Copies the first `size` bytes of the object the name refers to now into buffer, opening it
    // read-only and closing it again, never through a lasting mapping, so an object that its
    // writer shrinks is reported rather than faulting. TooSmall stores the bytes the object holds
    // in *held; on every result but Ok, *reason says why and buffer is unchanged.
    static ReadResult ReadCopy(const std::string& name, uint8_t* buffer, size_t size, size_t* held,
                               std::string* reason);

    ~WritableSharedMemory();
    WritableSharedMemory(const WritableSharedMemory&) = delete;
    WritableSharedMemory& operator=(const WritableSharedMemory&) = delete;

    uint8_t* Data() const { return bytes_; }
    size_t Size() const { return size_; }

private:
    // What each system keeps of the open object; defined beside its implementation.
    struct State;

    WritableSharedMemory(std::unique_ptr<State> state, uint8_t* bytes, size_t size);

    const std::unique_ptr<State> state_;
    uint8_t* const bytes_;
    const size_t size_;
};

}  // namespace Quibs::Platform
