#pragma once

#include <cstdint>
#include <memory>

#include "io/i_stream.h"
#include "platform/file_handle.h"
#include "text/wide_string.h"

namespace Quibs::IO {

// The modes File::Open takes, as bits. Write wins over Append; a mode with neither opens for
// reading.
namespace FileMode {
enum : uint32_t {
    Read = 1,    // an existing file (not a directory), read only
    Write = 2,   // created, or emptied when it exists; read and write
    Append = 4,  // created when missing, contents kept; read and write, starting at the end
};
}  // namespace FileMode

// A stream over an operating-system file.
//
// The object keeps the position itself (Tell makes no system call) and the size as it was at
// Open, raised by its own writes; it does not see other writers. Sizes of 4 GiB and more are
// held modulo 2^32. Files are opened shared: other File objects and other processes may open
// the same file at the same time.
//
// Calling order: construct, Open, any Read/Write/Seek/Tell/Size, then Close or destruction
// (which closes). Not thread-safe: one thread at a time.
class File : public IStream {
public:
    File() = default;
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens name with mode (FileMode bits). The name is stored first. Read needs a non-empty
    // name of an existing entry that is not a directory. On success the size is taken, Append
    // moves the position to the end, and true is returned. On failure the stored name is
    // emptied and every other field stays as it was (a file that was open stays open on its
    // old handle); no message is produced. Opening an open File again replaces its handle.
    bool Open(const WideString& name, uint32_t mode);

    // Drops the handle, closing it (when owned); size, position and mode become 0 and the
    // name is emptied (its buffer is kept).
    void Close() override;

    // 0 when not open or when the system read fails.
    uint32_t Read(void* buffer, uint32_t count) override;

    // 0 unless opened with Write or Append, buffer is non-null and count is non-zero, and 0 when
    // not open or when the system write fails. Writes at most 2^32 - 1 bytes per call (the low
    // 32 bits of count). The size grows when the low 32 bits of the new position pass it.
    uint64_t Write(const void* buffer, uint64_t count) override;

    // Always true for a file.
    bool Probe() const override { return true; }

    // Sets the position from Begin or Current and, when open, moves the system's file position
    // there. Returns the new position, also when the system refused it (a negative position
    // wraps to one beyond 2^63); reads and writes then return 0 until a seek succeeds.
    uint64_t Seek(int64_t offset, int32_t origin) override;

    uint64_t Tell() const override { return position_; }
    uint32_t Size() const override { return size_; }

    // Opens the same path again with the same mode, positioned at this file's position. A
    // clone of a file opened with Write opens the existing file for reading and writing
    // without emptying it, so cloning never destroys what was written; it fails when the path
    // no longer names a file. Null when the file cannot be opened again.
    std::unique_ptr<IStream> Clone() const override;

    uint32_t Mode() const { return mode_; }
    const WideString& Name() const { return name_; }
    bool IsOpen() const { return handle_ != Platform::kNoFileHandle; }

private:
    bool OpenAs(const WideString& name, uint32_t mode, Platform::FileDisposition disposition);
    void EmptyName();

    uint32_t size_ = 0;
    uint64_t position_ = 0;
    uint32_t mode_ = FileMode::Read;
    Platform::FileHandle handle_ = Platform::kNoFileHandle;
    bool ownsHandle_ = false;
    WideString name_;
    bool seekFailed_ = false;  // the system refused the last seek: its position is not position_
};

}  // namespace Quibs::IO
