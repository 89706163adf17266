// kvsim as users run it: the real program on real POSIX shared memory under names unique to
// the test, with recordings in a temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvrelay_version.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_record.h"

namespace {

using Quibs::Testing::ChildProcess;
using Quibs::Testing::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRecordSize = TelemetryRecord::Size;
// Eight bytes of magic, four of format version and four of record size.
constexpr size_t kHeaderSize = 16;
// An 8-byte time and then the record: 8 + 253 = 261 bytes.
constexpr size_t kSampleSize = 8 + kRecordSize;

// The process id separates test programs running at the same time, and the counter separates the
// blocks within one. Shared memory names are global to the machine, so both are needed.
std::string UniqueBlockName() {
    static std::atomic<int> counter{0};
    return "kvsim_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A block name for one test; whatever is left under it is removed at the end.
class BlockName {
public:
    // Reserves a name without creating a block, so a test can also check that kvsim did not create
    // one.
    BlockName() : name_(UniqueBlockName()) {}
    // Shared memory outlives the processes that used it, so a failed test would otherwise leave
    // its block behind. If the block is already gone, the call just fails and the result is
    // ignored. The slash is part of the POSIX name, while kvsim is given the name without it.
    ~BlockName() { shm_unlink(("/" + name_).c_str()); }
    const std::string& operator*() const { return name_; }

private:
    const std::string name_;
};

// The block as a reader sees it, or nothing when no block has the name.
std::optional<Bytes> ReadBlock(const std::string& name, off_t* size = nullptr, mode_t* mode = nullptr) {
    // Opens without O_CREAT, so looking for a block never brings it into being. BlockExists
    // depends on that.
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info;
    fstat(fd, &info);
    if (size != nullptr) {
        *size = info.st_size;
    }
    if (mode != nullptr) {
        *mode = info.st_mode & 0777;
    }
    Bytes bytes(kRecordSize);
    // Reads at most one record from the start. A smaller block gives a shorter vector and a failed
    // read an empty one; nothing is returned only when the block could not be opened.
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

bool BlockExists(const std::string& name) { return ReadBlock(name).has_value(); }

ChildProcess::Result Kvsim(const std::vector<std::string>& arguments, int timeoutMs = 30000) {
    return ChildProcess::Run(KVSIM_PATH, arguments, timeoutMs);
}

// Takes the low byte first by shifting, so the result does not depend on the host's byte order:
// 253 in four bytes becomes FD 00 00 00.
Bytes LittleEndian(uint64_t value, size_t size) {
    Bytes bytes;
    for (size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// A file that does not exist or cannot be opened gives an empty vector. The polling in the replay
// test relies on this, as it may look before the recorder has made its file.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held, which lets the damaged-file test use one path for all its
// cases.
void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One entry of a recording: a time in microseconds and the full block as it was then.
struct Sample {
    uint64_t timeUs;
    Bytes record;
};

// Reads a recording the way its documented format says, independently of kvsim's reader.
std::vector<Sample> ParseRecording(const Bytes& file) {
    std::vector<Sample> samples;
    EXPECT_GE(file.size(), kHeaderSize);
    // The expectation above does not stop the function, and the checks below read the first 16
    // bytes, so a short file has to leave here.
    if (file.size() < kHeaderSize) {
        return samples;
    }
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "KVSIMREC");
    // Format version 1, then record size 253, each as four bytes with the low byte first.
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 16), (Bytes{1, 0, 0, 0, 253, 0, 0, 0}));
    EXPECT_EQ((file.size() - kHeaderSize) % kSampleSize, 0u);
    // An incomplete sample at the end fails the check above but is not read; the whole samples
    // before it are still returned.
    for (size_t at = kHeaderSize; at + kSampleSize <= file.size(); at += kSampleSize) {
        uint64_t time = 0;
        for (int i = 0; i < 8; ++i) {
            // The cast comes first because a byte promoted to int could not be shifted by as much
            // as 56 bits.
            time |= static_cast<uint64_t>(file[at + i]) << (8 * i);
        }
        samples.push_back({time, Bytes(file.begin() + at + 8, file.begin() + at + kSampleSize)});
    }
    return samples;
}

// The successive different blocks of a recording, each with the time it first appeared.
std::vector<Sample> DistinctStates(const std::vector<Sample>& samples) {
    std::vector<Sample> states;
    for (const Sample& sample : samples) {
        // Compares with the last state kept and not with all of them, so a return to an earlier
        // block counts as a new state: A A B A gives A, B, A.
        if (states.empty() || states.back().record != sample.record) {
            states.push_back(sample);
        }
    }
    return states;
}

// A recording header with the given parts, for the damaged-file cases.
Bytes Header(const std::string& magic = "KVSIMREC", uint32_t version = 1, uint32_t recordSize = 253) {
    // The magic goes in as it is, so it must have eight characters for the version and size to
    // land at offsets 8 and 12.
    Bytes bytes(magic.begin(), magic.end());
    const Bytes v = LittleEndian(version, 4);
    const Bytes r = LittleEndian(recordSize, 4);
    bytes.insert(bytes.end(), v.begin(), v.end());
    bytes.insert(bytes.end(), r.begin(), r.end());
    return bytes;
}

// Takes the file by value, so calls can be nested and the argument stays unchanged. Two samples on
// a header make 16 + 2 × 261 = 538 bytes. Different fills give blocks that can be told apart.
Bytes WithSample(Bytes file, uint64_t timeUs, uint8_t fill = 0) {
    const Bytes time = LittleEndian(timeUs, 8);
    file.insert(file.end(), time.begin(), time.end());
    file.insert(file.end(), kRecordSize, fill);
    return file;
}

TEST(KvsimSet, WritesFieldsByNameAndByOffsetIntoANewBlock) {
    const BlockName name;
    struct Case {
        const char* assignment;
        size_t offset;
        Bytes bytes;
    };
    // The ranges do not overlap, so one call can write them all and each can be checked by itself.
    // Byte 252 is the last of the record. The smallest 32-bit integer is 0x80000000, stored as 00
    // 00 00 80. The value 3e9 is exact in single precision, so its bytes can be compared.
    const std::vector<Case> cases = {
        {"ready=1", 0, {1}},
        {"speed=27.7", 41, LittleEndian(std::bit_cast<uint32_t>(27.7f), 4)},
        {"@17:d=1234.5", 17, LittleEndian(std::bit_cast<uint64_t>(1234.5), 8)},
        {"gear=-1", 49, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"steering=-0.5", 53, LittleEndian(std::bit_cast<uint32_t>(-0.5f), 4)},
        {"lights=1", 179, {1}},
        {"odometer=3000000000", 180, LittleEndian(std::bit_cast<uint32_t>(3e9f), 4)},
        {"@209:f=inf", 209, LittleEndian(std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity()), 4)},
        {"@252:b=255", 252, {255}},
        {"@100:i=-2147483648", 100, {0, 0, 0, 0x80}},
    };
    std::vector<std::string> arguments = {"--name", *name, "set"};
    for (const Case& c : cases) {
        arguments.push_back(c.assignment);
    }
    const ChildProcess::Result result = Kvsim(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    off_t size = 0;
    mode_t mode = 0;
    // The kvsim process has ended by now, so finding the block shows that it stays in place for
    // other programs.
    const std::optional<Bytes> block = ReadBlock(*name, &size, &mode);
    ASSERT_TRUE(block.has_value()) << "set leaves the block in place";
    EXPECT_EQ(size, 253);
    // Looks at the owner's bits alone, because the permissions of group and others depend on the
    // umask.
    EXPECT_EQ(mode & 0600, 0600u);
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(block->begin() + c.offset, block->begin() + c.offset + c.bytes.size()), c.bytes)
            << c.assignment;
    }

    // A later set changes its field and keeps the others.
    ASSERT_EQ(Kvsim({"--name", *name, "set", "ready=0"}).exitCode, 0);
    // cases[1] is the speed at offset 41. Its bytes must survive the second call, which shows that
    // set opens an existing block without clearing it.
    const std::optional<Bytes> after = ReadBlock(*name);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)[0], 0);
    EXPECT_EQ(Bytes(after->begin() + 41, after->begin() + 45), cases[1].bytes);

    EXPECT_EQ(Kvsim({"--name", *name, "remove"}).exitCode, 0);
    EXPECT_FALSE(BlockExists(*name));
}

TEST(KvsimSet, RefusesABadAssignmentAndWritesNothing) {
    struct Case {
        const char* assignment;
        const char* reason;
    };
    // Several values lie just past a limit: 1e39 exceeds the largest float of about 3.4e38, 256
    // the largest byte, and 2147483648 the largest signed 32-bit integer by one. A float at 250
    // would need bytes 250 to 253, but 252 is the last, and 253 is no offset in the record at all.
    const Case cases[] = {
        {"speed", "is not FIELD=VALUE"},
        {"sped=1", "unknown field 'sped'"},
        {"speed=fast", "is not a single-precision number"},
        {"speed=1e39", "is not a single-precision number"},
        {"speed=27.7km/h", "is not a single-precision number"},
        {"ready=256", "is not a byte"},
        {"gear=1.5", "is not a 32-bit integer"},
        {"gear=2147483648", "is not a 32-bit integer"},
        {"@250:f=1", "does not fit"},
        {"@253:b=1", "is not @OFFSET:TYPE"},
        {"@41:x=1", "is not @OFFSET:TYPE"},
        {"@41=1", "is not @OFFSET:TYPE"},
    };
    for (const Case& c : cases) {
        // A new name for each case, so a block found afterwards can only come from that case's own
        // call.
        const BlockName name;
        // The good assignment before the bad one must not be written either.
        const ChildProcess::Result result = Kvsim({"--name", *name, "set", "ready=1", c.assignment});
        EXPECT_EQ(result.exitCode, 2) << c.assignment;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.assignment << ": " << result.err;
        // No block at all, not even an empty one: the whole list has to be checked before anything
        // is created.
        EXPECT_FALSE(BlockExists(*name)) << c.assignment;
    }
}

TEST(KvsimCommandLine, RefusesWrongUsageWithExitCode2) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    // The cases go from a missing mode to options that belong to another mode, such as --count
    // with demo. A name with a slash is refused as a block name.
    const Case cases[] = {
        {{}, "no mode given"},
        {{"drive"}, "unknown mode 'drive'"},
        {{"demo", "--bogus"}, "unknown option '--bogus'"},
        {{"demo", "--count", "3"}, "--count does not apply to demo"},
        {{"demo", "--seconds", "0"}, "--seconds needs"},
        {{"demo", "extra"}, "demo takes no arguments"},
        {{"record"}, "record takes one FILE"},
        {{"replay", "a", "b"}, "replay takes one FILE"},
        {{"replay", "f", "--speed", "0"}, "--speed needs"},
        {{"set"}, "set takes at least one FIELD=VALUE"},
        {{"--name", "a/b", "set", "ready=1"}, "cannot name a block"},
        {{"--name"}, "needs a value"},
    };
    for (const Case& c : cases) {
        const ChildProcess::Result result = Kvsim(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.reason;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        // Complaints go to standard error alone, so a script reading standard output sees nothing
        // from a refused call.
        EXPECT_EQ(result.out, "");
    }
    const ChildProcess::Result help = Kvsim({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kvsim"), std::string::npos);
    const ChildProcess::Result version = Kvsim({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("kvsim ") + KVRELAY_VERSION + "\n");
    const ChildProcess::Result fields = Kvsim({"fields"});
    EXPECT_EQ(fields.exitCode, 0);
    // One row of the field table: name, byte offset, type letter and unit. The exact spacing is
    // part of the check.
    EXPECT_NE(fields.out.find("water_temp            167  f    C"), std::string::npos) << fields.out;
}

TEST(KvsimRecord, ThenReplayReproducesTheSampledBlocksWithTheirTiming) {
    TempDir dir;
    const BlockName source;
    const BlockName target;
    const std::string first = dir.Path("first.rec");
    const std::string second = dir.Path("second.rec");

    // The source changes one byte at a time (single-byte writes cannot be seen half done). Each
    // state is held until the recording holds several samples of it, however slowly the recorder
    // runs, so that the replay holds it long enough for the second recorder to see it too.
    ASSERT_EQ(Kvsim({"--name", *source, "set", "ready=1", "@100:b=0"}).exitCode, 0);
    std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(KVSIM_PATH, {"--name", *source, "record", first});
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->WaitForOutput("recording block", 10000)) << recorder->Err();
    const auto heldInRecording = [&](size_t offset, uint8_t value) {
        return Quibs::Testing::WaitUntil([&] {
            const Bytes file = ReadFile(first);
            // The division ignores a last sample that is still being written. A file that is
            // missing or shorter than its header counts as having no samples.
            const size_t samples = file.size() < kHeaderSize ? 0 : (file.size() - kHeaderSize) / kSampleSize;
            int held = 0;  // the last samples that show the value
            // Walks back from the newest sample while the byte matches. For offset 100 the first
            // sample's byte lies at 16 + 0 + 8 + 100 = 124. Samples from an earlier time with the
            // same value do not count once a different one lies between.
            for (size_t i = samples; i > 0 && file[kHeaderSize + (i - 1) * kSampleSize + 8 + offset] == value; --i) {
                ++held;
            }
            return held >= 4;
        });
    };
    struct Step {
        const char* assignment;
        size_t offset;
        uint8_t value;
    };
    // Each step changes one byte to a value it did not have, so each gives a new state. Offset 100
    // and the named flags take turns, so the later states also carry the earlier changes.
    const std::vector<Step> steps = {
        {"@100:b=1", 100, 1},        {"lights=1", 179, 1}, {"@100:b=2", 100, 2},
        {"parking_brake=1", 177, 1}, {"@100:b=3", 100, 3},
    };
    // The starting state must be held as well before the first change, or the replay might pass it
    // too quickly for the second recorder.
    ASSERT_TRUE(heldInRecording(100, 0));
    for (const Step& step : steps) {
        ASSERT_EQ(Kvsim({"--name", *source, "set", step.assignment}).exitCode, 0);
        ASSERT_TRUE(heldInRecording(step.offset, step.value)) << step.assignment;
    }
    ASSERT_TRUE(recorder->Signal(SIGINT));
    const ChildProcess::Result recorded = recorder->Wait(10000);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    EXPECT_NE(recorded.out.find("recorded "), std::string::npos);

    const std::vector<Sample> firstSamples = ParseRecording(ReadFile(first));
    const std::vector<Sample> firstStates = DistinctStates(firstSamples);
    // Five steps and the starting state make six. An ASSERT, because the span computed below reads
    // states[1].
    ASSERT_EQ(firstStates.size(), steps.size() + 1);
    EXPECT_EQ(firstStates.back().record[100], 3);
    EXPECT_EQ(firstStates.back().record[177], 1);
    for (size_t i = 1; i < firstSamples.size(); ++i) {
        EXPECT_GE(firstSamples[i].timeUs, firstSamples[i - 1].timeUs);
    }

    // Replay into another block while recording that one.
    recorder = ChildProcess::Start(KVSIM_PATH, {"--name", *target, "record", second});
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->WaitForOutput("waiting for block", 10000)) << recorder->Err();
    const ChildProcess::Result replayed = Kvsim({"--name", *target, "replay", first});
    ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_FALSE(BlockExists(*target)) << "replay removes its block when it ends";
    // The block has already gone by now. The recorder must still be running, and SIGTERM must end
    // it as cleanly as SIGINT ended the first.
    ASSERT_TRUE(recorder->Signal(SIGTERM));
    ASSERT_EQ(recorder->Wait(10000).exitCode, 0);

    // A block that has just been created holds zeros until its writer fills it, as a plugin's
    // does; the recorder may catch that moment.
    std::vector<Sample> secondSamples = ParseRecording(ReadFile(second));
    // Dropping the all-zero blocks cannot hide a recorded state, since ready is 1 in each of
    // those.
    std::erase_if(secondSamples, [](const Sample& sample) { return sample.record == Bytes(kRecordSize, 0); });
    for (const Sample& sample : secondSamples) {
        bool recordedBefore = false;
        for (const Sample& original : firstStates) {
            recordedBefore = recordedBefore || original.record == sample.record;
        }
        // A block caught with one state's bytes half replaced by another's would match none of the
        // recorded states.
        EXPECT_TRUE(recordedBefore) << "replay writes whole recorded blocks only";
    }
    const std::vector<Sample> secondStates = DistinctStates(secondSamples);
    ASSERT_EQ(secondStates.size(), firstStates.size());
    for (size_t i = 0; i < firstStates.size(); ++i) {
        EXPECT_EQ(secondStates[i].record, firstStates[i].record) << "state " << i;
    }
    // The original timing: the states follow each other about as far apart as they did
    // (each was held for 300 ms; sampling adds up to 50 ms either side, scheduling a little).
    const auto span = [](const std::vector<Sample>& states) {
        // Starts at the second state because the first was already in place when recording began,
        // so its time marks the start of sampling and not a change. The result is in seconds.
        return static_cast<double>(states.back().timeUs - states[1].timeUs) / 1e6;
    };
    // The span covers four changes, each after at least four samples. At 50 ms a sample that is
    // about 0.8 s, so a replay that ignored the recorded times would fall outside the tolerance.
    EXPECT_NEAR(span(secondStates), span(firstStates), 0.25);
}

TEST(KvsimReplay, RefusesADamagedOrForeignRecordingWithItsReason) {
    TempDir dir;
    const Bytes good = WithSample(WithSample(Header(), 0), 50000);
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    };
    // The foreign file is 300 bytes long, enough to pass the length check and be refused for its
    // magic. Cutting 161 bytes from the good 538 leaves 377; after the header and the first
    // sample, 377 - 16 - 261 = 100 bytes of the second remain. The last case goes from 90000 back
    // to 40000 microseconds.
    const std::vector<Case> cases = {
        {"empty", {}, "too short for the 16-byte header (0 bytes)"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 10), "too short"},
        {"foreign", Bytes(300, 'x'), "wrong magic"},
        {"other magic", WithSample(Header("KVSIMRED"), 0), "wrong magic"},
        {"newer version", WithSample(Header("KVSIMREC", 2), 0), "unsupported recording format version 2"},
        {"other record size", WithSample(Header("KVSIMREC", 1, 252), 0), "record size 252"},
        {"no samples", Header(), "holds no samples"},
        {"cut in a sample", Bytes(good.begin(), good.end() - 161), "truncated: sample 2 has only 100 of its 261"},
        {"time going back", WithSample(WithSample(Header(), 90000), 40000), "sample 2 goes back in time"},
    };
    for (const Case& c : cases) {
        const BlockName name;
        const std::string path = dir.Path("damaged.rec");
        WriteFile(path, c.file);
        const ChildProcess::Result result = Kvsim({"--name", *name, "replay", path});
        // Exit code 1 marks a file that cannot be played, unlike the 2 of wrong usage. Signal 0
        // below shows that kvsim ended by itself and did not crash on the damaged data.
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_EQ(result.signal, 0) << c.what;
        EXPECT_NE(result.err.find("cannot replay " + path + ": "), std::string::npos) << c.what;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.what << ": " << result.err;
        EXPECT_FALSE(BlockExists(*name)) << c.what << ": nothing is played from a refused file";
    }
    const ChildProcess::Result missing = Kvsim({"replay", dir.Path("none.rec")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
    // A path that exists but is a folder must get its own reason, not one about a damaged
    // recording.
    const ChildProcess::Result folder = Kvsim({"replay", dir.Path()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.err.find("not a regular file"), std::string::npos);
}

// A recording replaces a file only once it holds a sample: with no block to sample, an existing
// recording is left exactly as it was, and no file is left beside it.
TEST(KvsimRecord, FailsWhenTheBlockNeverAppearsAndLeavesTheTargetAsItWas) {
    struct Case {
        const char* what;
        // An optional, so that a missing target stays distinct from an existing empty file.
        std::optional<Bytes> before;  // the target's content, or no target
    };
    // The two samples have different fills and times, so the comparison afterwards would notice a
    // rewritten file as well as an emptied one.
    const std::vector<Case> cases = {
        {"an existing recording", WithSample(WithSample(Header(), 0, 1), 50000, 2)},
        {"no file", std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const BlockName name;
        const std::string path = dir.Path("keep.rec");
        if (c.before) {
            WriteFile(path, *c.before);
        }
        // The time limit ends the wait for a block that this test never creates.
        const ChildProcess::Result result = Kvsim({"--name", *name, "record", path, "--seconds", "0.3"});
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_NE(result.err.find("never appeared"), std::string::npos) << c.what << ": " << result.err;
        if (c.before) {
            EXPECT_EQ(ReadFile(path), *c.before) << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
        }
        // Counts all entries in the folder, so a temporary file left under any name shows up in
        // the number.
        const auto entries =
            std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator());
        EXPECT_EQ(entries, c.before ? 1 : 0) << c.what << ": nothing is left beside the target";
    }
}

// A recorder that is killed outright still leaves a recording of whole samples under the target's
// name, once it has taken its first sample.
TEST(KvsimRecord, AKilledRecordingKeepsEveryWholeSample) {
    TempDir dir;
    const BlockName name;
    const std::string path = dir.Path("killed.rec");
    // Its record bytes are all 9, while the new block has 7 at offset 100. An old sample left in
    // the file would therefore fail the check at the end.
    WriteFile(path, WithSample(Header(), 0, 9));  // an older recording, to be replaced
    ASSERT_EQ(Kvsim({"--name", *name, "set", "ready=1", "@100:b=7"}).exitCode, 0);
    std::unique_ptr<ChildProcess> recorder = ChildProcess::Start(KVSIM_PATH, {"--name", *name, "record", path});
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->WaitForOutput("recording block", 10000)) << recorder->Err();
    // The old recording has 16 + 261 = 277 bytes and the limit is 16 + 3 × 261 = 799, so the
    // condition holds only once new samples are under the target's name.
    ASSERT_TRUE(
        Quibs::Testing::WaitUntil([&] { return std::filesystem::file_size(path) >= kHeaderSize + 3 * kSampleSize; },
                                  std::chrono::milliseconds(10000)));
    // SIGKILL cannot be caught, so the recorder has no chance to finish or rename anything; what
    // is in the file now is all there will be.
    ASSERT_TRUE(recorder->Signal(SIGKILL));
    recorder->Wait(10000);
    const Bytes file = ReadFile(path);
    ASSERT_GE(file.size(), kHeaderSize + 3 * kSampleSize);
    // The kill may fall in the middle of a write. Rounding down to whole samples cuts such a
    // remainder off, since ParseRecording would report it as a failure.
    const size_t whole = (file.size() - kHeaderSize) / kSampleSize;
    const std::vector<Sample> samples =
        ParseRecording(Bytes(file.begin(), file.begin() + kHeaderSize + whole * kSampleSize));
    ASSERT_EQ(samples.size(), whole);
    for (const Sample& sample : samples) {
        EXPECT_EQ(sample.record[100], 7);
    }
}

TEST(KvsimRecord, StopsAfterCountSamples) {
    TempDir dir;
    const BlockName name;
    // The block does not change during this test, so reaching five samples shows that the recorder
    // takes one each interval and not one for each change.
    ASSERT_EQ(Kvsim({"--name", *name, "set", "ready=1"}).exitCode, 0);
    const ChildProcess::Result result = Kvsim({"--name", *name, "record", dir.Path("five.rec"), "--count", "5"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<Sample> samples = ParseRecording(ReadFile(dir.Path("five.rec")));
    ASSERT_EQ(samples.size(), 5u);
    // Every 50 ms: the last of five samples comes at least 200 ms after the first.
    EXPECT_GE(samples.back().timeUs - samples.front().timeUs, 190000u);
}

// The programs that write a block take it away when they are stopped, as a plugin does when the
// game ends.
TEST(KvsimWriters, PublishTheBlockAndRemoveItWhenStopped) {
    TempDir dir;
    const std::string loop = dir.Path("loop.rec");
    // Two samples with different fills, 100 ms apart, so a looping replay changes the block at
    // each step.
    WriteFile(loop, WithSample(WithSample(Header(), 0, 1), 100000, 2));
    struct Case {
        std::vector<std::string> arguments;
        // Text on standard output that tells that the writer is running. Waiting for it makes sure
        // there is a block to read, and that the signal does not arrive during startup.
        const char* started;
        int signo;
    };
    const Case cases[] = {
        {{"demo"}, "scripted drive", SIGINT},
        {{"demo"}, "scripted drive", SIGTERM},
        {{"replay", loop, "--loop"}, "looping", SIGINT},
        {{"replay", loop, "--loop", "--speed", "4"}, "looping", SIGHUP},
    };
    for (const Case& c : cases) {
        const BlockName name;
        std::vector<std::string> arguments = {"--name", *name};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::unique_ptr<ChildProcess> writer = ChildProcess::Start(KVSIM_PATH, arguments);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->WaitForOutput(c.started, 10000)) << writer->Err();
        off_t size = 0;
        std::optional<Bytes> block = ReadBlock(*name, &size);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(size, 253);
        // The block keeps changing (demo: the engine idles unevenly; replay: two samples).
        bool changed = false;
        // Looks up to 100 times at 20 ms intervals, about 2 seconds, and stops at the first
        // difference. A single later look could fall on the same sample of the loop.
        for (int i = 0; i < 100 && !changed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::optional<Bytes> later = ReadBlock(*name);
            changed = later.has_value() && *later != *block;
        }
        EXPECT_TRUE(changed) << c.started;
        ASSERT_TRUE(writer->Signal(c.signo));
        const ChildProcess::Result result = writer->Wait(10000);
        // Being stopped by a signal is a normal end: kvsim has to handle it, remove the block and
        // return 0. The default action would kill it and leave the block in place.
        EXPECT_EQ(result.exitCode, 0) << c.started << ": " << result.err;
        EXPECT_FALSE(BlockExists(*name)) << c.started;
    }
}

TEST(KvsimDemo, EndsAfterSecondsAndRemovesItsBlock) {
    const BlockName name;
    const auto start = std::chrono::steady_clock::now();
    // No signal is sent here, so the block has to be removed on the path where the time runs out
    // as well.
    const ChildProcess::Result result = Kvsim({"--name", *name, "demo", "--seconds", "0.5"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(BlockExists(*name));
}

}  // namespace
