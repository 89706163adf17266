// kvsim: a stand-in for the game's telemetry plugin. It writes the shared-memory block that the
// relay reads (a scripted drive, a recording, or single fields), and records a block written by
// someone else. See `kvsim --help` and docs/tools.md.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "field_type_letter.h"
#include "block_sampler.h"
#include "demo_drive.h"
#include "exit_code.h"
#include "field_assignment.h"
#include "number_text.h"
#include "plugin_block.h"
#include "recording_reader.h"
#include "recording_writer.h"
#include "stop_signal.h"
#include "telemetry/telemetry_record.h"
#include "tool_command_line.h"

namespace {

using Clock = StopSignal::Clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr auto kDemoPeriod = milliseconds(20);    // 50 updates a second
// Also the time RunReplay shows the block of a recording with a single sample, which has no
// interval of its own.
constexpr auto kRecordPeriod = milliseconds(50);  // the relay's pace

// A printf format: %s is the default block name.
constexpr const char* kUsage =
    "Usage: kvsim [--name NAME] MODE [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "A stand-in for the game's telemetry plugin: writes the shared-memory block that\n"
    "kvrelay reads, or records a block that someone else writes.\n"
    "\n"
    "Modes:\n"
    "  demo                 play a scripted drive, updating the block 50 times a second\n"
    "  record FILE          sample the block every 50 ms into the recording FILE\n"
    "  replay FILE          play a recording into the block with its original timing\n"
    "  set FIELD=VALUE ...  write single fields, creating the block if it is missing;\n"
    "                       FIELD is a name (see 'kvsim fields') or @OFFSET:TYPE with\n"
    "                       TYPE b (byte), i (int32), f (single) or d (double),\n"
    "                       e.g. speed=27.7  @41:f=27.7  ready=1\n"
    "  fields               list the field names with their offsets, types and meanings\n"
    "  remove               remove the block\n"
    "\n"
    "Options:\n"
    "  --name NAME          the block's name (default %s)\n"
    "  --seconds S          demo, record, replay: stop after S seconds\n"
    "  --count N            record: stop after N samples\n"
    "  --speed X            replay: play X times as fast (default 1)\n"
    "  --loop               replay: start over at the end, until stopped\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "demo and replay create the block and remove it when they end, also on Ctrl+C or\n"
    "SIGTERM; set leaves it for the next command. Exit status: 0 done or stopped,\n"
    "1 runtime failure, 2 usage error.\n";

// ParseRun reads the command line against this table and then checks which options fit the mode. A
// new option also has to go into the list it loops over there, or it is accepted with every mode.
constexpr std::array<CommandLine::Option, 5> kOptions = {{
    {"name", CommandLine::Takes::Required},
    {"seconds", CommandLine::Takes::Required},
    {"count", CommandLine::Takes::Required},
    {"speed", CommandLine::Takes::Required},
    {"loop", CommandLine::Takes::None},
}};

// snprintf cuts the text at 4095 characters rather than overrun the buffer, so a longer help text
// needs a larger array.
std::string Usage() {
    char text[4096];
    std::snprintf(text, sizeof text, kUsage, TelemetryRecord::BlockName);
    return text;
}

// Writes to stderr, apart from the progress lines on stdout, and returns the exit code so that a
// caller can end with "return Fail(...)".
int Fail(const std::string& message) {
    std::fprintf(stderr, "kvsim: %s\n", message.c_str());
    return kExitFailure;
}

// The settings of one run, checked before anything is touched.
struct Run {
    std::string mode;
    std::vector<std::string> arguments;
    std::vector<FieldAssignment> assignments;  // set: its arguments, read
    std::string name = TelemetryRecord::BlockName;
    std::optional<double> seconds;
    std::optional<int64_t> count;
    double speed = 1.0;
    bool loop = false;
};

// Where a run with --seconds has to stop (or never).
Clock::time_point Deadline(const Run& run, Clock::time_point start) {
    if (!run.seconds) {
        // The largest time point compares as later than any real one, so callers need no case for
        // a run without a limit. Nothing may be added to it, as that would overflow.
        return Clock::time_point::max();
    }
    // The seconds are floating point and do not convert to the clock's ticks implicitly; the cast
    // drops any fraction of a tick.
    return start + duration_cast<Clock::duration>(std::chrono::duration<double>(*run.seconds));
}

// Removes a block created by demo or replay: a plugin takes its block away when the game ends.
int EndWithBlockRemoved(PluginBlock* block, int exit_code) {
    std::string error;
    // A failed removal makes the whole run a failure, whatever exit_code says; otherwise the
    // caller's code passes through.
    if (!block->Remove(&error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return kExitFailure;
    }
    return exit_code;
}

// Creates the block, then repeats advance, write and sleep until the deadline comes or a stop
// signal ends the sleep; both ways out lead to the removal at the end. The drive moves by measured
// time and not by a fixed 20 ms, so a late wake-up makes one longer step and the drive keeps pace
// with the clock.
int RunDemo(const Run& run) {
    std::string error;
    std::unique_ptr<PluginBlock> block = PluginBlock::Create(run.name, &error);
    if (!block) {
        return Fail(error);
    }
    std::printf("kvsim: scripted drive in block \"%s\", 50 updates a second (Ctrl+C to stop)\n", run.name.c_str());
    // Into a pipe or a file, the line could otherwise sit in the output buffer for the whole run.
    std::fflush(stdout);
    DemoDrive drive;
    std::array<uint8_t, TelemetryRecord::Size> record{};
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = Deadline(run, start);
    Clock::time_point last = start;
    Clock::time_point next = start;
    while (true) {
        const Clock::time_point now = Clock::now();
        // In the first pass the measured time can be zero, and Advance needs a step above zero;
        // the extra nanosecond provides it.
        drive.Advance(std::chrono::duration<double>(now - last).count() + 1e-9);
        last = now;
        drive.WriteTo(record);
        block->Write(record);
        // Adding to the planned time instead of to now keeps small delays from piling up: woken 3
        // ms late, the loop still aims for the next multiple of 20 ms after start.
        next += kDemoPeriod;
        if (next < now) {  // fell behind (a stopped terminal): carry on from now
            next = now + kDemoPeriod;
        }
        // If the next update would fall on or after the deadline, the last block stays up for the
        // rest of the time: a limit of 0.05 s gives updates at about 0, 20 and 40 ms and the end
        // at 50 ms.
        if (next >= deadline) {
            StopSignal::SleepUntil(deadline);
            break;
        }
        if (!StopSignal::SleepUntil(next)) {
            break;
        }
    }
    return EndWithBlockRemoved(block.get(), kExitOk);
}

// Samples the block on a 50 ms beat and appends each good read. A missing or too small block is
// not an error: the loop goes on, and the two flags make sure that a message appears only when the
// state changes. The deadline, the requested count and a stop signal all leave the loop towards
// Close, while a failed read or append returns at once.
int RunRecord(const Run& run) {
    const std::string& path = run.arguments[0];
    std::string error;
    std::unique_ptr<RecordingWriter> writer = RecordingWriter::Create(path, &error);
    if (!writer) {
        return Fail(error);
    }
    const BlockSampler sampler(run.name);
    std::array<uint8_t, TelemetryRecord::Size> record{};
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = Deadline(run, start);
    Clock::time_point next = start;
    bool waiting_told = false;
    bool recording_told = false;
    while (Clock::now() < deadline) {
        const Clock::time_point now = Clock::now();
        std::string detail;
        switch (sampler.Sample(record, &detail)) {
            case BlockSampler::Result::kOk:
                // The time is taken before the read and counts from start, not from the first good
                // sample, so a wait for the block gives a first time well above zero. RunReplay
                // subtracts that first time again.
                if (!writer->Append(static_cast<uint64_t>(duration_cast<microseconds>(now - start).count()), record,
                                    &error)) {
                    return Fail(error);
                }
                if (!recording_told) {
                    std::printf("kvsim: recording block \"%s\" into %s every 50 ms (Ctrl+C to stop)\n",
                                run.name.c_str(), path.c_str());
                    std::fflush(stdout);
                    // Each message arms the other one: a block that appears, goes away and comes
                    // back is reported three times, while a long row of equal results prints one
                    // line.
                    recording_told = true;
                    waiting_told = false;
                }
                break;
            case BlockSampler::Result::kMissing:
            case BlockSampler::Result::kTooSmall:
                // Like the relay, wait for the plugin; the gap shows in the sample times.
                if (!waiting_told) {
                    std::printf("kvsim: waiting for block \"%s\" (%s)\n", run.name.c_str(), detail.c_str());
                    std::fflush(stdout);
                    waiting_told = true;
                    recording_told = false;
                }
                break;
            case BlockSampler::Result::kFailed:
                return Fail("cannot read block \"" + run.name + "\": " + detail);
        }
        // A pass that finds no block appends nothing, so waiting does not use up the count.
        if (run.count && writer->sample_count() >= static_cast<uint64_t>(*run.count)) {
            break;
        }
        next += kRecordPeriod;
        // After a stall the beat restarts from now. Otherwise the loop would run without pauses
        // until it had caught up, and the samples would be bunched together.
        if (next < Clock::now()) {
            next = Clock::now();
        }
        // Cutting the sleep at the deadline lets the loop condition end the run on time instead of
        // up to 50 ms late.
        if (!StopSignal::SleepUntil(std::min(next, deadline))) {
            break;
        }
    }
    const uint64_t samples = writer->sample_count();
    if (!writer->Close(&error)) {
        return Fail(error);
    }
    // Stopping before the first good sample is a failure, so that a script can tell from the exit
    // status that nothing was recorded.
    if (samples == 0) {
        return Fail("block \"" + run.name + "\" never appeared; nothing recorded, " + path + " left as it was");
    }
    std::printf("kvsim: recorded %llu samples into %s\n", static_cast<unsigned long long>(samples), path.c_str());
    return kExitOk;
}

// Opens the recording before it creates the block, so a bad file is refused without touching
// shared memory. Each pass waits for a sample's due time, writes its block and holds the last one
// for one more interval. Once the block exists, every return goes through EndWithBlockRemoved.
int RunReplay(const Run& run) {
    const std::string& path = run.arguments[0];
    std::string error;
    std::unique_ptr<RecordingReader> reader = RecordingReader::Open(path, &error);
    if (!reader) {
        return Fail("cannot replay " + path + ": " + error);
    }
    std::unique_ptr<PluginBlock> block = PluginBlock::Create(run.name, &error);
    if (!block) {
        return Fail(error);
    }
    // The reader has checked that times never go back, so this unsigned difference cannot wrap.
    const double length_us = static_cast<double>(reader->last_time_us() - reader->first_time_us());
    // The pause after the last sample: one average sample interval, so that the last block is
    // shown as long as the others before the block goes away (or the loop starts over).
    const double interval_us = reader->sample_count() > 1
                                   ? length_us / static_cast<double>(reader->sample_count() - 1)
                                   : static_cast<double>(duration_cast<microseconds>(kRecordPeriod).count());
    std::printf("kvsim: replaying %s (%llu samples, %.1f s) into block \"%s\"%s\n", path.c_str(),
                static_cast<unsigned long long>(reader->sample_count()), length_us / 1e6, run.name.c_str(),
                run.loop ? ", looping (Ctrl+C to stop)" : "");
    std::fflush(stdout);

    // Maps a time in the recording to clock time: at --speed 2 an offset of 1000000 us is due 0.5
    // s after base. Due times are reckoned from the start of the pass, not from the previous
    // sample, so late wake-ups do not add up.
    auto at = [&](Clock::time_point base, double offset_us) {
        return base + duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(offset_us / run.speed));
    };
    Clock::time_point pass_start = Clock::now();
    const Clock::time_point deadline = Deadline(run, pass_start);
    while (true) {
        RecordingReader::Sample sample;
        while (reader->Next(&sample, &error)) {
            const Clock::time_point due = at(pass_start, static_cast<double>(sample.time_us - reader->first_time_us()));
            // Tested before the sleep, so a sample due at or after the deadline is not written and
            // the previous block stays up until the end.
            if (due >= deadline) {
                StopSignal::SleepUntil(deadline);
                return EndWithBlockRemoved(block.get(), kExitOk);
            }
            if (!StopSignal::SleepUntil(due)) {
                return EndWithBlockRemoved(block.get(), kExitOk);
            }
            block->Write(sample.record);
        }
        // Next returns false both at the end and on a failed read; it clears error on each call,
        // so an empty text means the end.
        if (!error.empty()) {
            // The returned code is dropped because the run has already failed; a removal problem
            // still gets its own line on stderr.
            EndWithBlockRemoved(block.get(), kExitFailure);
            return Fail("cannot replay " + path + ": " + error);
        }
        const Clock::time_point end = at(pass_start, length_us + interval_us);
        // The sleep stands first in the condition so that the last block gets its interval even
        // without --loop.
        if (!StopSignal::SleepUntil(std::min(end, deadline)) || end >= deadline || !run.loop) {
            break;
        }
        // The next pass starts at the planned end, not at now, so the passes keep an even period:
        // 10 samples 50 ms apart take 450 ms plus a 50 ms interval, 500 ms in all at normal speed.
        pass_start = end;
        if (!reader->Rewind(&error)) {
            EndWithBlockRemoved(block.get(), kExitFailure);
            return Fail("cannot replay " + path + ": " + error);
        }
    }
    return EndWithBlockRemoved(block.get(), kExitOk);
}

// ParseRun has read all the assignments by now, so applying them has no failure to report. They go
// in the order of the command line, so of two that cover the same bytes the later one wins. Unlike
// RunDemo and RunReplay, this does not unlink the name at the end.
int RunSet(const Run& run) {
    std::string error;
    std::unique_ptr<PluginBlock> block = PluginBlock::Create(run.name, &error);
    if (!block) {
        return Fail(error);
    }
    for (const FieldAssignment& assignment : run.assignments) {
        assignment.ApplyTo(block->Bytes());
    }
    return kExitOk;
}

// Builds the listing from kTelemetryFields alone, so it needs no block and follows the table when
// fields change.
int RunFields() {
    std::printf("%-18s %6s  %-4s %-5s %-16s %s\n", "FIELD", "OFFSET", "TYPE", "UNIT", "FRAME", "MEANING");
    for (const TelemetryField& field : kTelemetryFields) {
        // The first frame place that carries the field; a second one, if any, on a line of its own.
        std::string places[2];
        // places has two entries, so this loop relies on a field having no more than two slots.
        for (size_t i = 0; i < field.slots.size(); ++i) {
            // A slot that is not carried leaves its text empty, and the printing below goes by
            // that.
            if (field.slots[i].Carried()) {
                places[i] = SlotPlace(field.slots[i]);
            }
        }
        std::printf("%-18s %6zu  %-4c %-5s %-16s %s\n", field.name, field.offset, FieldTypeLetter(field.type),
                    field.unit, places[0].empty() ? "-" : places[0].c_str(), field.meaning);
        if (!places[1].empty()) {
            // places[1] is filled from slot 1 alone, so the two belong together. The second line
            // repeats no field name or offset, but gives the key and unit used in that place, and
            // the divisor if the slot has one.
            const FrameSlot& slot = field.slots[1];
            std::printf("%-18s %6s  %-4s %-5s %-16s as %s (%s)%s%s\n", "", "", "", "", places[1].c_str(),
                        SlotKey(field, slot), slot.unit, slot.divisor != nullptr ? ", a share of " : "",
                        slot.divisor != nullptr ? slot.divisor : "");
        }
    }
    return kExitOk;
}

// Goes by name without opening the block. A name that does not exist is a failure here, while the
// clean-up after demo and replay accepts it.
int RunRemove(const Run& run) {
    std::string error;
    if (!PluginBlock::RemoveName(run.name, &error)) {
        return Fail(error);
    }
    return kExitOk;
}

// Reads and checks the command line into *run. Returns the exit code when kvsim is to end at once.
std::optional<int> ParseRun(int argc, char** argv, Run* run) {
    ToolCommandLine line("kvsim", Usage());
    // A value means that the run ends here with that exit code, an empty result means carry on.
    // ReadSeconds and ReadCount below work the same way.
    if (const std::optional<int> end = line.Read(argc, argv, kOptions)) {
        return end;
    }
    if (line.Positionals().empty()) {
        return line.UsageError("no mode given (demo, record, replay, set, fields or remove)");
    }
    run->mode = line.Positionals()[0];
    run->arguments.assign(line.Positionals().begin() + 1, line.Positionals().end());

    run->name = line.Value("name", TelemetryRecord::BlockName);
    // Checked here so that an unusable name ends as a usage error (2), not as a runtime failure
    // (1) when the block is created.
    if (!PluginBlock::IsValidName(run->name)) {
        return line.UsageError("'" + run->name + "' cannot name a block (no '/', at most 254 characters)");
    }
    if (const std::optional<int> end = line.ReadSeconds(&run->seconds)) {
        return end;
    }
    if (const std::optional<int> end = line.ReadCount(&run->count)) {
        return end;
    }
    // The range test is negated as a whole so that a NaN, for which both comparisons are false, is
    // refused too. The lower bound also keeps RunReplay from dividing by zero.
    if (line.Has("speed") &&
        (!ParseDouble(line.Value("speed"), &run->speed) || !(run->speed >= 0.01 && run->speed <= 1000.0))) {
        return line.UsageError("--speed needs a factor from 0.01 to 1000");
    }
    run->loop = line.Has("loop");

    struct ModeRule {
        const char* mode;
        int min_arguments;
        int max_arguments;  // -1: any number
        const char* arguments_text;
        // Entries that are not filled are null, and the check below passes over them.
        std::array<const char*, 4> allowed;  // options besides --name
    };
    static constexpr ModeRule kRules[] = {
        {"demo", 0, 0, "no arguments", {"seconds"}},
        {"record", 1, 1, "one FILE", {"seconds", "count"}},
        {"replay", 1, 1, "one FILE", {"seconds", "speed", "loop"}},
        {"set", 1, -1, "at least one FIELD=VALUE", {}},
        {"fields", 0, 0, "no arguments", {}},
        {"remove", 0, 0, "no arguments", {}},
    };
    const ModeRule* rule = nullptr;
    for (const ModeRule& candidate : kRules) {
        if (run->mode == candidate.mode) {
            rule = &candidate;
        }
    }
    if (rule == nullptr) {
        return line.UsageError("unknown mode '" + run->mode + "' (demo, record, replay, set, fields or remove)");
    }
    const int given = static_cast<int>(run->arguments.size());
    // A negative maximum switches the upper test off, as for set, which takes one argument or
    // more.
    if (given < rule->min_arguments || (rule->max_arguments >= 0 && given > rule->max_arguments)) {
        return line.UsageError(run->mode + " takes " + rule->arguments_text);
    }
    // An option that the mode would not use is refused instead of silently ignored: record with
    // --loop is a usage error.
    for (const char* option : {"seconds", "count", "speed", "loop"}) {
        bool allowed = false;
        for (const char* candidate : rule->allowed) {
            allowed = allowed || (candidate != nullptr && std::strcmp(candidate, option) == 0);
        }
        if (line.Has(option) && !allowed) {
            return line.UsageError(std::string("--") + option + " does not apply to " + run->mode);
        }
    }
    // Every assignment of set is checked before the block is touched: a typo writes nothing.
    if (run->mode == "set") {
        for (const std::string& text : run->arguments) {
            FieldAssignment assignment;
            std::string error;
            if (!FieldAssignment::Parse(text, &assignment, &error)) {
                return line.UsageError(error);
            }
            run->assignments.push_back(assignment);
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    if (const std::optional<int> end = ParseRun(argc, argv, &run)) {
        return *end;
    }
    std::string error;
    // Installed before any block is created, so that a stop during demo or replay ends a sleep and
    // the mode can still remove its block.
    if (!StopSignal::Install(&error)) {
        return Fail(error);
    }
    if (run.mode == "demo") {
        return RunDemo(run);
    }
    if (run.mode == "record") {
        return RunRecord(run);
    }
    if (run.mode == "replay") {
        return RunReplay(run);
    }
    if (run.mode == "set") {
        return RunSet(run);
    }
    if (run.mode == "fields") {
        return RunFields();
    }
    // ParseRun has refused unknown modes, so only remove is left here. A new mode in its table
    // needs a branch above, or it would end up removing the block.
    return RunRemove(run);
}
