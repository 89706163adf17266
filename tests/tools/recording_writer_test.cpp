// kvsim's recording writer on real files in a temporary folder: a recording takes the target's
// name only with its first sample, so an existing file survives a recording that never sampled.
// Runs on every OS the tools build for.

#include "recording_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording_format.h"
#include "support/temp_dir.h"
#include "telemetry/telemetry_record.h"

namespace {

using Quibs::Testing::TempDir;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened yields no bytes instead of an exception, so a missing target shows
// up as a failed comparison with kOld or with a size.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is flushed and closed when it goes out of scope, so the bytes are in the file before
// a test creates its writer.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Counts the entries directly in the folder, subfolders included but not their contents; the
// default-constructed iterator is the end of the listing.
size_t FilesIn(const TempDir& dir) {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()));
}

// These 13 bytes do not begin with the "KVSIMREC" that opens a recording, so old and new content
// cannot be confused.
const Bytes kOld = {'o', 'l', 'd', ' ', 'r', 'e', 'c', 'o', 'r', 'd', 'i', 'n', 'g'};

TEST(RecordingWriter, AWriterWithoutSamplesLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string path = dir.Path("keep.rec");
    WriteFile(path, kOld);
    std::string error;
    std::unique_ptr<RecordingWriter> writer = RecordingWriter::Create(path, &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_EQ(ReadFile(path), kOld) << "the target is untouched until a sample is in";
    EXPECT_TRUE(writer->Close(&error)) << error;
    EXPECT_EQ(ReadFile(path), kOld);
    // The one entry is the target itself; a working file left behind by the writer would make it
    // two.
    EXPECT_EQ(FilesIn(dir), 1u) << "nothing is left beside the target";

    // Destroyed without a Close, as on an early return.
    writer = RecordingWriter::Create(path, &error);
    ASSERT_TRUE(writer) << error;
    // Runs the destructor of a writer that was neither closed nor given a sample; the checks after
    // it expect the same result as after Close.
    writer.reset();
    EXPECT_EQ(ReadFile(path), kOld);
    EXPECT_EQ(FilesIn(dir), 1u);
}

TEST(RecordingWriter, TheFirstSampleReplacesTheTargetAndLaterOnesFollowIt) {
    TempDir dir;
    const std::string path = dir.Path("new.rec");
    WriteFile(path, kOld);
    std::string error;
    std::unique_ptr<RecordingWriter> writer = RecordingWriter::Create(path, &error);
    ASSERT_TRUE(writer) << error;
    std::array<uint8_t, TelemetryRecord::Size> record{};
    record.fill(0x5A);
    ASSERT_TRUE(writer->Append(0, record, &error)) << error;
    // The size is read before Close, so a sample still held in a buffer would fail here. Equality
    // also rules out that the old bytes were kept and appended to.
    EXPECT_EQ(ReadFile(path).size(), RecordingFormat::kHeaderSize + RecordingFormat::kSampleSize)
        << "the first sample is in place at once";
    // A second fill value tells the samples apart in the checks of the file's bytes below.
    record.fill(0xA5);
    ASSERT_TRUE(writer->Append(50000, record, &error)) << error;
    ASSERT_TRUE(writer->Close(&error)) << error;
    EXPECT_EQ(writer->sample_count(), 2u);

    const Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), RecordingFormat::kHeaderSize + 2 * RecordingFormat::kSampleSize);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "KVSIMREC");
    // The first sample starts right after the header and opens with its time, so its record begins
    // kTimeSize bytes later; the last byte of the file then belongs to the second record.
    EXPECT_EQ(file[RecordingFormat::kHeaderSize + RecordingFormat::kTimeSize], 0x5A);
    EXPECT_EQ(file.back(), 0xA5);
    EXPECT_EQ(FilesIn(dir), 1u);
}

TEST(RecordingWriter, AFolderThatCannotBeWrittenIsReported) {
    TempDir dir;
    std::string error;
    // The parent folders do not exist, and Create is expected to return null with a message rather
    // than make them.
    EXPECT_FALSE(RecordingWriter::Create(dir.Path("no/such/folder/x.rec"), &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
