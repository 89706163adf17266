#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Quibs {

// The engine's growable byte array: received bytes waiting for the main thread, bytes waiting to
// be sent. Storage grows in steps of 512 bytes and is kept when the buffer is emptied, so a
// buffer that is filled and drained over and over allocates only while it grows.
//
// Growth: appending to an empty buffer reuses its storage when the capacity holds the new bytes,
// otherwise replaces it with the bytes' count rounded up to a multiple of 512. Appending to a
// non-empty buffer that lacks room moves the contents to new storage of the smallest multiple of
// 512 that holds them all.
//
// Bounds: the length never exceeds Limit(), which is MaxLength unless the owner lowers it with
// SetLimit. An append that would pass the limit is refused whole: it returns false and leaves the
// buffer as it was, so the length and capacity can never overflow their 32 bits and an owner that
// is fed faster than it drains keeps at most Limit() bytes.
//
// Thread rule: a buffer has no lock of its own; its owner guards every operation with its own
// mutex. Only the length is kept in an atomic, so that Length() and IsEmpty() may be read without
// the owner's lock (for a quick "anything there?" check) while the owner appends or empties.
//
// A failed allocation ends the process.
class ByteBuffer {
public:
    // The largest length a buffer can hold: the largest multiple of 512 a signed 32-bit
    // capacity can take.
    static constexpr int32_t MaxLength = INT32_MAX - 511;
    static constexpr int32_t Granularity = 512;

    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept;
    // Frees this buffer's storage, then takes over other's data, length and capacity (not its
    // limit); other is left with no storage.
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    // Frees the storage, like Release.
    ~ByteBuffer();

    // Appends count bytes from bytes. Returns true when the bytes were added, or when there was
    // nothing to add (count 0). Returns false and changes nothing when bytes is null while count
    // is not 0, when count is negative, or when the length would pass Limit().
    bool Append(const void* bytes, int32_t count);

    // Moves data, length and capacity out into the returned buffer and leaves this one with no
    // storage, length 0 and capacity 0. The limit stays with this buffer.
    ByteBuffer TakeAll();

    // Length 0 (atomically); the storage and the capacity stay for the next appends.
    void Empty();

    // Length 0 (atomically), storage freed, capacity 0.
    void Release();

    // Bounds the bytes this buffer may hold to limit, clamped to 0..MaxLength. Bytes already held
    // stay; only later appends are checked.
    void SetLimit(int32_t limit);
    int32_t Limit() const { return limit_; }

    int32_t Length() const { return length_.load(std::memory_order_acquire); }
    int32_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return Length() == 0; }
    // The storage, or null when the buffer has none. Valid until the next Append, TakeAll,
    // Release or destruction.
    const uint8_t* Data() const { return data_.get(); }
    uint8_t* Data() { return data_.get(); }

private:
    // Fields in this order: length, capacity, data.
    std::atomic<int32_t> length_{0};
    int32_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> data_;
    int32_t limit_ = MaxLength;
};

}  // namespace Quibs
