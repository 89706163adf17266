#include "check/firewall_probe.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "check/netfilter_reader.h"
#include "platform/program_run.h"

// The POSIX form: the Linux firewalls through NetfilterReader, whose queries run as child
// processes (platform/program_run.h) with standard output and standard error on one pipe, each
// within a time bound.

namespace {

using Quibs::Platform::ProgramRun;

constexpr int kQueryBoundMs = 5000;
// More than any ruleset a player's computer holds; the rest is not read.
constexpr size_t kOutputLimit = 4 * 1024 * 1024;

class SystemSources : public NetfilterReader::Sources {
public:
    bool IsProgram(const std::string& path) override { return ProgramRun::IsProgram(path); }

    Output Run(const std::vector<std::string>& command) override {
        ProgramRun::Options options;
        options.error = ProgramRun::Stream::WithOutput;
        // The C locale, so that the queries' words are the ones the reader knows.
        options.removeVariables = {"LANGUAGE"};
        options.setVariables = {"LC_ALL=C"};
        options.outputLimit = kOutputLimit;
        ProgramRun::Result result = ProgramRun::Run(command, options, kQueryBoundMs);
        Output output;
        output.text = std::move(result.out);
        if (result.started && !result.timedOut && result.exitCode >= 0) {
            output.ran = true;
            output.exitCode = result.exitCode;
            // A program that cannot be executed after it started reports it as an exit with 127.
            if (output.exitCode == 127 && output.text.empty()) output.ran = false;
        }
        return output;
    }

    std::optional<std::string> ReadFile(const std::string& path, bool* denied) override {
        // Only a regular file is opened: a pipe or a device under the name would hold the check.
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        *denied = error == std::errc::permission_denied;
        if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            *denied = true;  // there, and a regular file: this user may not read it
            return std::nullopt;
        }
        std::string text;
        char buffer[4096];
        while (text.size() < kOutputLimit && in.read(buffer, sizeof buffer).gcount() > 0) {
            text.append(buffer, static_cast<size_t>(in.gcount()));
        }
        return text;
    }
};

}  // namespace

FirewallStatus ProbeFirewall(const FirewallQuery& query) {
    SystemSources sources;
    return NetfilterReader(sources).Read(query);
}
