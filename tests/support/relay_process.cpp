/*
 * Runs a copy of a program on a pseudo-terminal that a draining thread and the callers share, so
 * calls on terminal_ after construction hold mutex_. The drainer makes the output grow, and the
 * counting and waiting methods look at what it has collected so far. Stop ends the drainer first,
 * then signals and reaps the child, and last turns its sanitizer files into test failures. The log
 * is read from its file, without the lock.
 */
#include "support/relay_process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/wait_until.h"

namespace Quibs::Testing {

namespace {

const char kNever[] = "\x01";  // never printed: waiting for it reads on until the time-out

// The sanitizers' option variables; the relay's reports go to "<folder>/sanitizer.<pid>".
const char* const kSanitizerOptions[] = {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"};
const char kSanitizerLog[] = "sanitizer";

}  // namespace

RelayProcess::RelayProcess(const std::string& built, const std::vector<std::string>& arguments,
                           PseudoTerminal::Stdout stdoutKind) {
    const std::string binary = dir_.Path("kvrelay");
    std::error_code error;
    std::filesystem::copy_file(built, binary, error);
    if (error) {
        ADD_FAILURE() << "cannot copy the relay: " << error.message();
        return;
    }
    std::vector<std::string> environment = {"QUIBS_DEBUG_OUTPUT=file:" + dir_.Path("relay.log")};
    for (const char* name : kSanitizerOptions) {
        const char* options = std::getenv(name);
        // Options already set stay in front, joined by a colon: "a=1" becomes "a=1:log_path=...".
        // Unset or empty ones add no stray colon.
        const std::string given = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
        environment.push_back(std::string(name) + "=" + given + "log_path=" + dir_.Path(kSanitizerLog));
    }
    terminal_ = PseudoTerminal::StartProcess(binary, arguments, stdoutKind, environment);
    // No drainer starts without a terminal, which is why Drain can use terminal_ unchecked.
    if (terminal_ == nullptr) return;
    pid_ = terminal_->Pid();
    drainer_ = std::thread([this] { Drain(); });
}

RelayProcess::~RelayProcess() { Stop(); }

void RelayProcess::Drain() {
    while (!stop_.load()) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            terminal_->WaitForOutput(kNever, 10);
        }
        // Sleeping outside the lock gives other callers a chance to take mutex_, and keeps the
        // loop from spinning once the output has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool RelayProcess::SuspendOutput(bool suspend) {
    std::lock_guard<std::mutex> hold(mutex_);
    return terminal_ != nullptr && terminal_->SuspendOutput(suspend);
}

bool RelayProcess::Type(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    return terminal_ != nullptr && terminal_->Type(bytes);
}

std::string RelayProcess::Output() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return terminal_ != nullptr ? terminal_->Output() : std::string();
}

size_t RelayProcess::Count(const std::string& text) const {
    // An empty text would match at every position.
    if (text.empty()) return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    if (terminal_ == nullptr) return 0;
    const std::string& output = terminal_->Output();
    auto& [from, count] = counts_[text];
    // Stepping by one counts overlaps. With "xxab" collected and "abc" sought, the next search
    // starts at 4 + 1 - 3 = 2, so a "c" arriving later completes the match.
    for (size_t at = output.find(text, from); at != std::string::npos; at = output.find(text, from)) {
        ++count;
        from = at + 1;
    }
    // An occurrence may still be completed by output to come: start there next time.
    if (output.size() + 1 > text.size()) from = std::max(from, output.size() + 1 - text.size());
    return count;
}

bool RelayProcess::WaitForCount(const std::string& text, size_t count, int timeoutMs) const {
    // Count takes the lock anew for each check, so the drainer can add output in between.
    return WaitUntil([&] { return Count(text) >= count; }, std::chrono::milliseconds(timeoutMs),
                     std::chrono::milliseconds(20));
}

void RelayProcess::Watch(int ms) const { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

PseudoTerminal::Result RelayProcess::Stop(int signo) {
    stop_.store(true);
    // Join before locking: Drain needs mutex_ to finish its round, so joining with it held could
    // deadlock.
    if (drainer_.joinable()) drainer_.join();
    std::lock_guard<std::mutex> hold(mutex_);
    PseudoTerminal::Result result;
    if (terminal_ != nullptr && !stopped_) {
        // The destructor calls Stop again; this flag keeps the signal and the wait to one time.
        stopped_ = true;
        if (signo != 0) terminal_->Signal(signo);
        result = terminal_->Wait(5000);
        ReportSanitizerFindings();
    }
    return result;
}

void RelayProcess::ReportSanitizerFindings() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path(), error)) {
        // The dot is part of the prefix: "sanitizer.12" is reported, "relay.log" is passed over.
        if (entry.path().filename().string().rfind(std::string(kSanitizerLog) + ".", 0) != 0) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        ADD_FAILURE() << "the relay's sanitizer report (" << entry.path().filename().string() << "):\n" << text.str();
    }
}

std::string RelayProcess::Log() const {
    // Reads the whole file anew at each call; a file that does not exist yet gives an empty text.
    std::ifstream in(dir_.Path("relay.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool RelayProcess::WaitForLog(const std::string& text, int timeoutMs) const {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, std::chrono::milliseconds(timeoutMs),
                     std::chrono::milliseconds(20));
}

}  // namespace Quibs::Testing
