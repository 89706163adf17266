#include "core/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Quibs {

namespace {

// n rounded up to a multiple of the granularity; n is at most MaxLength, so the result fits.
int32_t RoundUp(int64_t n) {
    const int64_t g = ByteBuffer::Granularity;
    return static_cast<int32_t>((n + g - 1) / g * g);
}

std::unique_ptr<uint8_t[]> Allocate(int32_t capacity) {
    uint8_t* storage = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    if (storage == nullptr) {
        std::abort();  // a failed allocation ends the process
    }
    return std::unique_ptr<uint8_t[]>(storage);
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : length_(other.length_.exchange(0, std::memory_order_acq_rel)),
      capacity_(std::exchange(other.capacity_, 0)),
      data_(std::move(other.data_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        length_.store(other.length_.exchange(0, std::memory_order_acq_rel), std::memory_order_release);
        capacity_ = std::exchange(other.capacity_, 0);
        data_ = std::move(other.data_);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { Release(); }

bool ByteBuffer::Append(const void* bytes, int32_t count) {
    if (count == 0) {
        return true;
    }
    if (bytes == nullptr || count < 0) {
        return false;
    }
    const int32_t length = length_.load(std::memory_order_relaxed);
    const int64_t total = static_cast<int64_t>(length) + count;
    if (total > limit_) {
        return false;  // refused whole: nothing was added
    }

    if (data_ == nullptr || length == 0) {
        // Empty buffer: keep the storage when it holds the bytes, else start over.
        if (capacity_ < count) {
            data_.reset();
            length_.store(0, std::memory_order_release);
            capacity_ = 0;
        }
        if (data_ == nullptr) {
            capacity_ = RoundUp(count);
            data_ = Allocate(capacity_);
        }
        std::memcpy(data_.get(), bytes, static_cast<size_t>(count));
        length_.store(count, std::memory_order_release);
        return true;
    }

    if (total > capacity_) {
        // The old capacity plus the shortfall rounded up: the smallest multiple of 512 that
        // holds the whole. total <= MaxLength, so this stays within 32 bits.
        const int32_t capacity = capacity_ + RoundUp(total - capacity_);
        std::unique_ptr<uint8_t[]> storage = Allocate(capacity);
        std::memcpy(storage.get(), data_.get(), static_cast<size_t>(length));
        data_ = std::move(storage);
        capacity_ = capacity;
    }
    std::memcpy(data_.get() + length, bytes, static_cast<size_t>(count));
    length_.store(static_cast<int32_t>(total), std::memory_order_release);
    return true;
}

ByteBuffer ByteBuffer::TakeAll() {
    ByteBuffer taken;
    taken.length_.store(length_.exchange(0, std::memory_order_acq_rel), std::memory_order_release);
    taken.capacity_ = std::exchange(capacity_, 0);
    taken.data_ = std::move(data_);
    return taken;
}

void ByteBuffer::Empty() { length_.store(0, std::memory_order_release); }

void ByteBuffer::Release() {
    length_.store(0, std::memory_order_release);
    data_.reset();
    capacity_ = 0;
}

void ByteBuffer::SetLimit(int32_t limit) {
    if (limit < 0) {
        limit = 0;
    }
    limit_ = limit > MaxLength ? MaxLength : limit;
}

}  // namespace Quibs
