#include "io/file.h"

namespace Quibs::IO {

namespace {

Platform::FileDisposition DispositionFor(uint32_t mode) {
    if ((mode & FileMode::Write) != 0) {
        return Platform::FileDisposition::kCreateOrTruncate;
    }
    if ((mode & FileMode::Append) != 0) {
        return Platform::FileDisposition::kOpenOrCreate;
    }
    return Platform::FileDisposition::kReadExisting;
}

}  // namespace

File::~File() {
    if (handle_ != Platform::kNoFileHandle && ownsHandle_) {
        Platform::CloseFile(handle_);
    }
    // name_ frees its buffer itself.
}

bool File::Open(const WideString& name, uint32_t mode) { return OpenAs(name, mode, DispositionFor(mode)); }

bool File::OpenAs(const WideString& name, uint32_t mode, Platform::FileDisposition disposition) {
    name_ = name;
    if (disposition == Platform::FileDisposition::kReadExisting &&
        (name_.IsEmpty() || !Platform::IsExistingFile(name_.Data()))) {
        EmptyName();
        return false;
    }
    const Platform::FileHandle handle = Platform::OpenFile(name_.Data(), disposition);
    if (handle == Platform::kNoFileHandle) {
        EmptyName();
        return false;
    }
    uint64_t size = 0;
    if (!Platform::QueryFileSize(handle, &size)) {
        Platform::CloseFile(handle);
        EmptyName();
        return false;
    }
    // Opening an open file again must not leak its old handle; the new one starts at 0.
    if (handle_ != Platform::kNoFileHandle && ownsHandle_) {
        Platform::CloseFile(handle_);
    }
    handle_ = handle;
    size_ = static_cast<uint32_t>(size);  // the low 32 bits: larger files report size mod 2^32
    position_ = 0;
    seekFailed_ = false;
    if ((mode & FileMode::Append) != 0) {
        Seek(static_cast<int64_t>(size_), SeekOrigin::Begin);
    }
    mode_ = mode;
    ownsHandle_ = true;
    return true;
}

void File::Close() {
    if (handle_ != Platform::kNoFileHandle && ownsHandle_) {
        Platform::CloseFile(handle_);
    }
    handle_ = Platform::kNoFileHandle;
    ownsHandle_ = false;
    size_ = 0;
    position_ = 0;
    seekFailed_ = false;
    mode_ = 0;
    EmptyName();
}

uint32_t File::Read(void* buffer, uint32_t count) {
    if (handle_ == Platform::kNoFileHandle || seekFailed_) {
        return 0;
    }
    const int64_t got = Platform::ReadFile(handle_, buffer, count);
    if (got <= 0) {
        return 0;
    }
    position_ += static_cast<uint64_t>(got);
    return static_cast<uint32_t>(got);
}

uint64_t File::Write(const void* buffer, uint64_t count) {
    if ((mode_ & (FileMode::Write | FileMode::Append)) == 0 || buffer == nullptr || count == 0) {
        return 0;
    }
    if (handle_ == Platform::kNoFileHandle || seekFailed_) {
        return 0;
    }
    const int64_t written = Platform::WriteFile(handle_, buffer, static_cast<uint32_t>(count));
    if (written <= 0) {
        return 0;
    }
    position_ += static_cast<uint64_t>(written);
    const uint32_t end = static_cast<uint32_t>(position_);
    if (end > size_) {
        size_ = end;
    }
    return static_cast<uint64_t>(written);
}

uint64_t File::Seek(int64_t offset, int32_t origin) {
    if (origin == SeekOrigin::Begin) {
        position_ = static_cast<uint64_t>(offset);
    } else if (origin == SeekOrigin::Current) {
        position_ += static_cast<uint64_t>(offset);
    }
    if (handle_ != Platform::kNoFileHandle) {
        // A position the system refuses (beyond what a file can address, or before the start
        // by a negative offset) stays the object's position, but the system's position is then
        // elsewhere: reads and writes refuse until a seek succeeds, rather than touch the wrong
        // bytes.
        seekFailed_ = !Platform::SeekFile(handle_, position_);
    }
    return position_;
}

std::unique_ptr<IStream> File::Clone() const {
    // Opening with Write again would empty the file under this object; a clone of a file
    // being written opens the existing file as it is instead.
    const Platform::FileDisposition disposition =
        (mode_ & FileMode::Write) != 0 ? Platform::FileDisposition::kReadWriteExisting : DispositionFor(mode_);
    auto clone = std::make_unique<File>();
    if (!clone->OpenAs(name_, mode_, disposition)) {
        return nullptr;
    }
    clone->Seek(static_cast<int64_t>(position_), SeekOrigin::Begin);
    return clone;
}

void File::EmptyName() {
    // Keep the buffer but leave no text in it, so that a reader of Data() sees an empty text.
    name_.Reserve(1);
    name_.SetLength(0);
}

}  // namespace Quibs::IO
