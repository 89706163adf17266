#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

// Writes a recording (recording_format.h) sample by sample without ever losing an existing one.
// The header goes into a file beside the target; the first sample appended to it publishes it
// under the target's name (replacing whatever was there), and every later sample goes to the
// published file. A writer closed or destroyed before its first sample removes its file and
// leaves the target as it was. Every sample is flushed as it is appended, so a recording that is
// interrupted (Ctrl+C, a killed process) keeps every whole sample taken so far. One owner; not
// thread-safe.
class RecordingWriter {
public:
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates the file beside `path` and writes the header; `path` itself is not touched yet.
    // Null with the reason in *error.
    static std::unique_ptr<RecordingWriter> Create(const std::string& path, std::string* error);

    // Appends one sample: its time in microseconds since the recording started (callers keep
    // times non-decreasing) and a whole record. The first one also puts the recording in place
    // under the target's name.
    bool Append(uint64_t time_us, std::span<const uint8_t> record, std::string* error);

    // Closes the file, reporting a failure to write what was buffered; a recording without
    // samples is removed. Called by the destructor when the owner did not (which then cannot
    // report).
    bool Close(std::string* error);

    uint64_t sample_count() const { return sample_count_; }

private:
    RecordingWriter(std::FILE* file, std::string path, std::string partial_path)
        : file_(file), path_(std::move(path)), partial_path_(std::move(partial_path)) {}

    // Moves the file holding the first sample to the target's name and goes on appending there.
    bool Publish(std::string* error);

    std::FILE* file_;
    const std::string path_;
    const std::string partial_path_;  // beside path_, until the first sample is in
    bool published_ = false;
    uint64_t sample_count_ = 0;
};
