#include "support/shared_memory_block.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

// The Windows form of SharedMemoryBlock: a named file mapping backed by the paging file
// (CreateFileMappingA), as the game's plugin makes it. The handle is kept in the descriptor
// member (kernel handles have 32 significant bits, HandleToLong / LongToHandle).
//
// Windows differs from POSIX where the tests of the reader's robustness meet it: a mapping has
// a fixed size (Resize fails the test), and its name lives until the last handle to it closes,
// so Remove only closes this block's handle (the name goes when no reader holds it).

namespace Quibs::Testing {

namespace {

HANDLE ToHandle(int stored) { return LongToHandle(stored); }

}  // namespace

SharedMemoryBlock::SharedMemoryBlock(size_t size, std::string name) : name_(std::move(name)) { Create(size); }

SharedMemoryBlock::~SharedMemoryBlock() {
    if (fd_ >= 0) CloseHandle(ToHandle(fd_));
}

std::string SharedMemoryBlock::UniqueName() {
    static std::atomic<int> counter{0};
    return "kvrelay_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
}

bool SharedMemoryBlock::Create(size_t size) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(static_cast<uint64_t>(size) >> 32), static_cast<DWORD>(size),
                                        name_.c_str());
    const DWORD error = GetLastError();
    if (mapping == nullptr) {
        ADD_FAILURE() << "CreateFileMappingA " << name_ << ": error " << error;
        return false;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        ADD_FAILURE() << "CreateFileMappingA " << name_ << ": the name is taken";
        return false;
    }
    fd_ = HandleToLong(mapping);
    named_ = true;
    return true;
}

bool SharedMemoryBlock::Write(const uint8_t* bytes, size_t count, size_t offset) {
    if (fd_ < 0) {
        ADD_FAILURE() << "write to " << name_ << ": no mapping";
        return false;
    }
    void* view = MapViewOfFile(ToHandle(fd_), FILE_MAP_WRITE, 0, 0, offset + count);
    if (view == nullptr) {
        ADD_FAILURE() << "MapViewOfFile " << name_ << ": error " << GetLastError();
        return false;
    }
    std::memcpy(static_cast<uint8_t*>(view) + offset, bytes, count);
    UnmapViewOfFile(view);
    return true;
}

bool SharedMemoryBlock::Resize(size_t /*size*/) {
    ADD_FAILURE() << "a Windows file mapping cannot change its size";
    return false;
}

bool SharedMemoryBlock::Remove() {
    if (!named_) return true;
    named_ = false;
    if (fd_ >= 0) CloseHandle(ToHandle(fd_));
    fd_ = -1;
    return true;
}

bool SharedMemoryBlock::Recreate(size_t size) {
    if (!Remove()) return false;
    return Create(size);
}

}  // namespace Quibs::Testing
