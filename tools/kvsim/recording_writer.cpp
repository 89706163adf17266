#include "recording_writer.h"

#include <cerrno>
#include <cstring>

#include "recording_format.h"

namespace {

void PutLittleEndian(uint8_t* out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

RecordingWriter::~RecordingWriter() {
    std::string ignored;
    Close(&ignored);
}

std::unique_ptr<RecordingWriter> RecordingWriter::Create(const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    uint8_t header[RecordingFormat::kHeaderSize];
    std::memcpy(header, RecordingFormat::kMagic, sizeof RecordingFormat::kMagic);
    PutLittleEndian(header + 8, RecordingFormat::kVersion, 4);
    PutLittleEndian(header + 12, TelemetryRecord::Size, 4);
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header || std::fflush(file) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::fclose(file);
        return nullptr;
    }
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(file, path));
}

bool RecordingWriter::Append(uint64_t time_us, std::span<const uint8_t> record, std::string* error) {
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
    ++sample_count_;
    return true;
}

bool RecordingWriter::Close(std::string* error) {
    if (file_ == nullptr) {
        return true;
    }
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
    }
    return ok;
}
