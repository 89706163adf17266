#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "telemetry/telemetry_record.h"

// Reads a recording (recording_format.h). Open() checks the whole file before anything is
// played: a file that is not a recording, was written by another format version, is cut short
// or has times that go back is refused with a reason meant for the user. One owner; not
// thread-safe.
class RecordingReader {
public:
    struct Sample {
        uint64_t time_us = 0;
        std::array<uint8_t, TelemetryRecord::Size> record{};
    };

    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // Opens and checks the file, leaving it positioned at the first sample. Null with the
    // reason in *error (the reason does not repeat the path).
    static std::unique_ptr<RecordingReader> Open(const std::string& path, std::string* error);

    uint64_t sample_count() const { return sample_count_; }
    uint64_t first_time_us() const { return first_time_us_; }
    uint64_t last_time_us() const { return last_time_us_; }

    // Goes back to the first sample.
    bool Rewind(std::string* error);

    // Reads the next sample. False at the end (with *error empty) or when the file can no longer
    // be read as it was checked (with the reason in *error).
    bool Next(Sample* sample, std::string* error);

private:
    explicit RecordingReader(std::FILE* file) : file_(file) {}

    bool Check(const std::string& path, std::string* error);

    std::FILE* const file_;
    uint64_t sample_count_ = 0;
    uint64_t next_index_ = 0;
    uint64_t first_time_us_ = 0;
    uint64_t last_time_us_ = 0;
};
