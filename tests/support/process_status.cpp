#include "support/process_status.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace Quibs::Testing {

namespace {

// Entries of a /proc folder, or -1 when it cannot be listed.
int CountEntries(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return -1;
    int count = 0;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) return -1;
        ++count;
    }
    return count;
}

// The number after "<key>:" in a status line, in kB, or -1.
int64_t Kilobytes(const std::string& line, const std::string& key) {
    if (line.rfind(key + ":", 0) != 0) return -1;
    try {
        return std::stoll(line.substr(key.size() + 1));
    } catch (...) {
        return -1;
    }
}

}  // namespace

ProcessStatus ProcessStatus::Of(pid_t pid) {
    ProcessStatus status;
    const std::string root = "/proc/" + std::to_string(pid);
    std::ifstream in(root + "/status");
    std::string line;
    bool ended = true;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) {
            // "State:\tS (sleeping)"; Z (zombie) and X (dead) have ended.
            const size_t at = line.find_first_not_of(" \t", 6);
            ended = at == std::string::npos || line[at] == 'Z' || line[at] == 'X';
        } else if (const int64_t rss = Kilobytes(line, "VmRSS"); rss >= 0) {
            status.residentKb = rss;
        } else if (const int64_t hwm = Kilobytes(line, "VmHWM"); hwm >= 0) {
            status.peakResidentKb = hwm;
        }
    }
    status.running = !ended;
    if (status.running) {
        status.descriptors = CountEntries(root + "/fd");
        status.threads = CountEntries(root + "/task");
    }
    return status;
}

}  // namespace Quibs::Testing
