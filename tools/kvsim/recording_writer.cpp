/*
 * Writes samples to a temporary file and moves it over the target once the first one is in. Create
 * makes that file, Append adds samples and calls Publish until it has succeeded once, and Close
 * ends the writing. A null file_ means that no more samples are taken, and published_ tells which
 * of the two paths holds the data.
 */
#include "recording_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "recording_format.h"

namespace {

// Shifting fixes the byte order whatever the host uses: 0x0102 with size 4 becomes 02 01 00 00.
// size may be at most 8, since a wider shift of a 64-bit value is undefined.
void PutLittleEndian(uint8_t* out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A name beside the target that no other writer picks: the target's name, a random suffix.
std::string PartialPath(const std::string& path) {
    std::random_device random;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.partial", static_cast<unsigned>(random()));
    return path + suffix;
}

}  // namespace

RecordingWriter::~RecordingWriter() {
    std::string ignored;
    Close(&ignored);
}

std::unique_ptr<RecordingWriter> RecordingWriter::Create(const std::string& path, std::string* error) {
    const std::string partial = PartialPath(path);
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + partial + ": " + std::strerror(errno);
        return nullptr;
    }
    uint8_t header[RecordingFormat::kHeaderSize];
    std::memcpy(header, RecordingFormat::kMagic, sizeof RecordingFormat::kMagic);
    PutLittleEndian(header + 8, RecordingFormat::kVersion, 4);
    PutLittleEndian(header + 12, TelemetryRecord::Size, 4);
    // Flushing here brings out a write error while the file can still be dropped. The message is
    // built first because fclose and remove may change errno.
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header || std::fflush(file) != 0) {
        *error = "cannot write " + partial + ": " + std::strerror(errno);
        std::fclose(file);
        std::remove(partial.c_str());
        return nullptr;
    }
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(file, path, partial));
}

bool RecordingWriter::Append(uint64_t time_us, std::span<const uint8_t> record, std::string* error) {
    // file_ is null after Close and after a failed Publish. The size test also bounds the memcpy
    // below.
    if (file_ == nullptr || record.size() != TelemetryRecord::Size) {
        *error = "cannot write " + path_ + ": the recording is closed";
        return false;
    }
    uint8_t sample[RecordingFormat::kSampleSize];
    PutLittleEndian(sample, time_us, RecordingFormat::kTimeSize);
    std::memcpy(sample + RecordingFormat::kTimeSize, record.data(), record.size());
    if (std::fwrite(sample, 1, sizeof sample, file_) != sizeof sample || std::fflush(file_) != 0) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // Counted before publishing, so that if the rename fails, Close finds a count of 1 and keeps
    // the partial file with its sample.
    ++sample_count_;
    return published_ || Publish(error);
}

bool RecordingWriter::Publish(std::string* error) {
    // Closed for the rename: a file held open cannot be renamed on every system.
    const bool closed = std::fclose(file_) == 0;
    // Cleared even when fclose fails, because the stream is gone either way and Close must not
    // close it again.
    file_ = nullptr;
    if (!closed) {
        *error = "cannot write " + partial_path_ + ": " + std::strerror(errno);
        return false;
    }
    std::error_code failure;
    std::filesystem::rename(partial_path_, path_, failure);
    if (failure) {
        *error = "cannot put the recording in place as " + path_ + ": " + failure.message() + " (it is in " +
                 partial_path_ + ")";
        return false;
    }
    // Set before reopening: the data already lies at path_, even if the fopen fails.
    published_ = true;
    // Append mode keeps the header and first sample, which "wb" would erase.
    file_ = std::fopen(path_.c_str(), "ab");
    if (file_ == nullptr) {
        *error = "cannot append to " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool RecordingWriter::Close(std::string* error) {
    bool ok = true;
    if (file_ != nullptr) {
        ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) {
            *error = "cannot write " + (published_ ? path_ : partial_path_) + ": " + std::strerror(errno);
        }
    }
    if (!published_ && sample_count_ == 0) {
        std::remove(partial_path_.c_str());  // nothing recorded: the target stays as it was
    }
    return ok;
}
