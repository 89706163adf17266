#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

// Writes a recording (recording_format.h) sample by sample. The header is written when the file
// is created and every sample is flushed as it is appended, so a recording that is interrupted
// (Ctrl+C, a killed process) keeps every whole sample taken so far. One owner; not thread-safe.
class RecordingWriter {
public:
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates (or truncates) the file and writes the header. Null with the reason in *error.
    static std::unique_ptr<RecordingWriter> Create(const std::string& path, std::string* error);

    // Appends one sample: its time in microseconds since the recording started (callers keep
    // times non-decreasing) and a whole record.
    bool Append(uint64_t time_us, std::span<const uint8_t> record, std::string* error);

    // Closes the file, reporting a failure to write what was buffered. Called by the destructor
    // when the owner did not (which then cannot report).
    bool Close(std::string* error);

    uint64_t sample_count() const { return sample_count_; }

private:
    RecordingWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

    std::FILE* file_;
    const std::string path_;
    uint64_t sample_count_ = 0;
};
