/*
 * Creates a named POSIX shared-memory object and changes its content and size through a
 * descriptor. The name and the open object end separately, so named_ tracks the one and fd_ the
 * other. Remove drops just the name, while Recreate goes through Remove and Create to put a new
 * object under it.
 */
#include "support/shared_memory_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Quibs::Testing {

SharedMemoryBlock::SharedMemoryBlock(size_t size, std::string name) : name_(std::move(name)) { Create(size); }

SharedMemoryBlock::~SharedMemoryBlock() {
    if (named_) ::shm_unlink(("/" + name_).c_str());
    if (fd_ >= 0) ::close(fd_);
}

std::string SharedMemoryBlock::UniqueName() {
    static std::atomic<int> counter{0};
    return "kvrelay_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

bool SharedMemoryBlock::Create(size_t size) {
    // O_EXCL makes a name already in use an error, so named_ is set just for an object created
    // here.
    fd_ = ::shm_open(("/" + name_).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        ADD_FAILURE() << "shm_open " << name_ << ": " << std::strerror(errno);
        return false;
    }
    // Set before Resize, so the destructor unlinks the name even when sizing fails.
    named_ = true;
    return Resize(size);
}

bool SharedMemoryBlock::Write(const uint8_t* bytes, size_t count, size_t offset) {
    size_t done = 0;
    while (done < count) {
        // pwrite may take fewer bytes than asked: after 4 of 10, the next call writes 6 at offset
        // + 4.
        const ssize_t n = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "pwrite " << name_ << ": " << std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SharedMemoryBlock::Resize(size_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        ADD_FAILURE() << "ftruncate " << name_ << ": " << std::strerror(errno);
        return false;
    }
    return true;
}

bool SharedMemoryBlock::Remove() {
    if (!named_) return true;
    // Cleared first, so neither a second Remove nor the destructor unlinks the name again.
    named_ = false;
    if (::shm_unlink(("/" + name_).c_str()) != 0) {
        ADD_FAILURE() << "shm_unlink " << name_ << ": " << std::strerror(errno);
        return false;
    }
    return true;
}

bool SharedMemoryBlock::Recreate(size_t size) {
    if (!Remove()) return false;
    ::close(fd_);
    fd_ = -1;
    return Create(size);
}

}  // namespace Quibs::Testing
