#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quibs::Testing {

// A POSIX shared-memory object that a test creates and writes the way the game's plugin does,
// under a name unique to this process and object (so that tests running in parallel never meet)
// unless a name is given. The object is created read-write with the given size (zero-filled);
// the destructor removes the name if it still refers to an object created here.
//
// Writes go through the descriptor (pwrite), not a mapping, so that shrinking the object cannot
// fault the test either. Failures add a test failure and return false.
class SharedMemoryBlock {
public:
    explicit SharedMemoryBlock(size_t size, std::string name = UniqueName());
    ~SharedMemoryBlock();
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    // A name no other object of any process uses: the process id and a counter.
    static std::string UniqueName();

    const std::string& Name() const { return name_; }
    bool IsOpen() const { return fd_ >= 0; }

    bool Write(const uint8_t* bytes, size_t count, size_t offset = 0);
    bool Resize(size_t size);
    // Removes the name; the object lives on until this block closes it.
    bool Remove();
    // Removes the name, closes the object, and creates a new one of the given size under the
    // same name.
    bool Recreate(size_t size);

private:
    bool Create(size_t size);

    std::string name_;
    int fd_ = -1;
    bool named_ = false;  // the name refers to our object
};

}  // namespace Quibs::Testing
