/*
 * Runs a child program for a test by driving a Platform::ProgramRun, which holds the pipes and the
 * collected output. Each wait turns its timeout into one steady-clock deadline and passes what is
 * left of it to ReadSome, so repeated short reads cannot stretch the wait. Wait then settles how
 * the child ended, drains the pipes and copies the outcome into a Result.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace Quibs::Testing {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down and stops at 0: with 0.9 ms left it gives 0, which the loops take as expired.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string error;
    std::unique_ptr<Platform::ProgramRun> run = Platform::ProgramRun::Start(command, {}, &error);
    if (!run) {
        ADD_FAILURE() << "cannot start " << path << ": " << error;
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(run)));
}

ChildProcess::Result ChildProcess::Run(const std::string& path, const std::vector<std::string>& arguments,
                                       int timeoutMs) {
    std::unique_ptr<ChildProcess> child = Start(path, arguments);
    // The default Result has exitCode -1 and timedOut false, so a failed start does not look like
    // a clean exit or a timeout.
    if (!child) {
        return Result();
    }
    return child->Wait(timeoutMs);
}

// collected must refer to the run's own buffer, since the loop sees new text only as ReadSome adds
// to it. Text already there succeeds without a read, even with timeoutMs 0.
bool ChildProcess::WaitFor(const std::string& collected, const std::string& text, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (collected.find(text) == std::string::npos) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || !run_->ReadSome(left)) {
            return collected.find(text) != std::string::npos;
        }
    }
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) { return WaitFor(Out(), text, timeoutMs); }

bool ChildProcess::WaitForError(const std::string& text, int timeoutMs) { return WaitFor(Err(), text, timeoutMs); }

ChildProcess::Result ChildProcess::Wait(int timeoutMs) {
    Result result;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (MillisecondsLeft(deadline) > 0 && run_->ReadSome(MillisecondsLeft(deadline))) {}
    // Shares the deadline with the reads: if they took 29000 of 30000 ms, about 1000 remain here.
    // A child that closed its pipes but runs on is caught here.
    if (!run_->WaitForEnd(MillisecondsLeft(deadline))) {
        result.timedOut = true;
        run_->Kill();
    }
    // What the child wrote before it ended is still in the pipes (bounded: a process the child
    // started could hold them open).
    const Clock::time_point drainEnd = Clock::now() + std::chrono::seconds(1);
    while (MillisecondsLeft(drainEnd) > 0 && run_->ReadSome(MillisecondsLeft(drainEnd))) {}
    result.exitCode = run_->ExitCode();
    result.signal = run_->EndSignal();
    // Taken after the drain to include late output, and held by value, so Run can return it after
    // its child object is gone.
    result.out = run_->Out();
    result.err = run_->Err();
    return result;
}

}  // namespace Quibs::Testing
