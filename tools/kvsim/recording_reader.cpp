/*
 * Reads a recording sample by sample after checking all of it once. Open hands out a reader only
 * when Check has accepted the header, the length and the times; Check walks the samples with Next
 * and then rewinds, so the caller's first Next returns the first sample. Next and Rewind share the
 * file position and next_index_, which have to move together.
 */
#include "recording_reader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "recording_format.h"

namespace {

// Builds the value from the lowest byte up, independent of the host's byte order: 01 02 00 00
// gives 0x0201, which is 513. size can be 8 at most.
uint64_t GetLittleEndian(const uint8_t* in, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

}  // namespace

RecordingReader::~RecordingReader() { std::fclose(file_); }

std::unique_ptr<RecordingReader> RecordingReader::Open(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return nullptr;
    }
    // From here on the reader owns the file, so a failed check closes it through the destructor.
    std::unique_ptr<RecordingReader> reader(new RecordingReader(file));
    if (!reader->Check(path, error)) {
        return nullptr;
    }
    return reader;
}

bool RecordingReader::Check(const std::string& path, std::string* error) {
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (failure) {
        *error = failure.message();
        return false;
    }
    // The checks below need a fixed length, and Rewind needs a file that can seek; a pipe offers
    // neither.
    if (!std::filesystem::is_regular_file(status)) {
        *error = "not a regular file";
        return false;
    }
    const uint64_t file_size = std::filesystem::file_size(path, failure);
    if (failure) {
        *error = failure.message();
        return false;
    }
    uint8_t header[RecordingFormat::kHeaderSize];
    if (file_size < sizeof header || std::fread(header, 1, sizeof header, file_) != sizeof header) {
        *error = "not a kvsim recording: too short for the " + std::to_string(RecordingFormat::kHeaderSize) +
                 "-byte header (" + std::to_string(file_size) + " bytes)";
        return false;
    }
    // kMagic holds eight characters without a terminating zero, so it is compared by size and not
    // as a string.
    if (std::memcmp(header, RecordingFormat::kMagic, sizeof RecordingFormat::kMagic) != 0) {
        *error = "not a kvsim recording: wrong magic (expected \"KVSIMREC\")";
        return false;
    }
    const uint64_t version = GetLittleEndian(header + 8, 4);
    if (version != RecordingFormat::kVersion) {
        *error = "unsupported recording format version " + std::to_string(version) + " (this kvsim reads version " +
                 std::to_string(RecordingFormat::kVersion) + ")";
        return false;
    }
    const uint64_t record_size = GetLittleEndian(header + 12, 4);
    if (record_size != TelemetryRecord::Size) {
        *error = "record size " + std::to_string(record_size) + " is not the block size " +
                 std::to_string(TelemetryRecord::Size);
        return false;
    }
    // The header was read in full, so file_size is at least 16 and this cannot wrap.
    const uint64_t body = file_size - RecordingFormat::kHeaderSize;
    // A sample takes 8 + 253 = 261 bytes. A file of 800 bytes has a body of 784, which makes 3
    // whole samples and a tail of 1, so sample 4 is reported as truncated.
    const uint64_t whole = body / RecordingFormat::kSampleSize;
    const uint64_t tail = body % RecordingFormat::kSampleSize;
    if (tail != 0) {
        *error = "truncated: sample " + std::to_string(whole + 1) + " has only " + std::to_string(tail) + " of its " +
                 std::to_string(RecordingFormat::kSampleSize) + " bytes";
        return false;
    }
    if (whole == 0) {
        *error = "the recording holds no samples";
        return false;
    }
    // Has to be set before the loop, because Next stops as soon as next_index_ reaches this count.
    sample_count_ = whole;

    // Times must not go back: replay waits for each sample's time, and a recording put together
    // from pieces would otherwise play in a wrong order.
    Sample sample;
    for (uint64_t i = 0; i < sample_count_; ++i) {
        // Next overwrites sample, so the old time is saved first. Equal times pass, only a step
        // back is refused.
        const uint64_t previous = sample.time_us;
        if (!Next(&sample, error)) {
            if (error->empty()) {
                *error = "truncated while it was being read";
            }
            return false;
        }
        if (i == 0) {
            first_time_us_ = sample.time_us;
        } else if (sample.time_us < previous) {
            *error = "sample " + std::to_string(i + 1) + " goes back in time (" + std::to_string(sample.time_us) +
                     " us after " + std::to_string(previous) + " us)";
            return false;
        }
    }
    last_time_us_ = sample.time_us;
    return Rewind(error);
}

bool RecordingReader::Rewind(std::string* error) {
    if (std::fseek(file_, static_cast<long>(RecordingFormat::kHeaderSize), SEEK_SET) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Reset only after the seek has worked, so that index and file position stay in step.
    next_index_ = 0;
    return true;
}

bool RecordingReader::Next(Sample* sample, std::string* error) {
    // Cleared first, so that false with an empty text means the end of the samples and false with
    // a text means a failure.
    error->clear();
    if (next_index_ >= sample_count_) {
        return false;
    }
    uint8_t raw[RecordingFormat::kSampleSize];
    // A read error has a reason from the system; without one, the file has become shorter since
    // Check measured it.
    if (std::fread(raw, 1, sizeof raw, file_) != sizeof raw) {
        *error = std::ferror(file_) ? std::string(std::strerror(errno))
                                    : "sample " + std::to_string(next_index_ + 1) + " is cut short";
        return false;
    }
    sample->time_us = GetLittleEndian(raw, RecordingFormat::kTimeSize);
    std::memcpy(sample->record.data(), raw + RecordingFormat::kTimeSize, TelemetryRecord::Size);
    ++next_index_;
    return true;
}
