#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "cli/command_line.h"

// The command line as every companion tool reads it: CommandLine's rules, with "--" ending the
// options, and the answers all the tools give.
//
// A mistake in the line's form (an unknown option, a value missing or given to a flag) wins over
// everything: the tool tells it on standard error and ends with kExitUsage. Otherwise "--help"
// (or "-h") shows the usage text and "--version" "<program> <version>" on standard output,
// "--help" winning, and the tool ends with kExitOk. The options that several tools take are
// checked here, with one message each.
//
// Every method that returns std::optional<int> returns the exit code when the tool is to end at
// once (after telling why), std::nullopt to go on.
class ToolCommandLine : public CommandLine {
public:
    ToolCommandLine(std::string program, std::string usage) : program_(std::move(program)), usage_(std::move(usage)) {}

    // Reads argv[1..argc-1] against the options and answers a mistake, --help or --version.
    std::optional<int> Read(int argc, const char* const* argv, std::span<const Option> options);

    // Tells the mistake on standard error with where to find help; returns kExitUsage.
    int UsageError(const std::string& message) const;

    // --seconds S, when given: a number of seconds above 0 (at most 1e7, nearly four months).
    std::optional<int> ReadSeconds(std::optional<double>* seconds) const;

    // --count N, when given: a whole number above 0.
    std::optional<int> ReadCount(std::optional<int64_t>* count) const;

private:
    const std::string program_;
    const std::string usage_;
};
