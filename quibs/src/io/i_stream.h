#pragma once

#include <cstdint>
#include <memory>

namespace Quibs::IO {

// Where Seek counts its offset from. Any other value leaves the position where it is;
// seeking from the end is not supported.
namespace SeekOrigin {
enum : int32_t {
    Begin = 0,    // the offset is the new position
    Current = 1,  // the offset is added to the position
};
}  // namespace SeekOrigin

// The engine's byte stream. Failures are results, never exceptions: an operation that cannot
// be done returns 0 (or, for Seek, the position it computed). Streams are not locked: one
// stream is used by one thread at a time.
class IStream {
public:
    virtual ~IStream() = default;

    // Releases what the stream holds; afterwards reads and writes return 0.
    virtual void Close() = 0;

    // Reads up to count bytes into buffer at the position and advances it by the bytes read,
    // which are returned (fewer at the end of the data, 0 on failure).
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;

    // Writes up to count bytes from buffer at the position and advances it by the bytes
    // written, which are returned; a short write is returned as such.
    virtual uint64_t Write(const void* buffer, uint64_t count) = 0;

    // Whether the stream is usable for its kind; what that means is the stream's own.
    virtual bool Probe() const = 0;

    // Moves the position (see SeekOrigin) and returns it.
    virtual uint64_t Seek(int64_t offset, int32_t origin) = 0;

    virtual uint64_t Tell() const = 0;
    virtual uint32_t Size() const = 0;

    // A new, independently positioned stream on the same data at this stream's position,
    // owned by the caller; null when it cannot be made.
    virtual std::unique_ptr<IStream> Clone() const = 0;
};

}  // namespace Quibs::IO
