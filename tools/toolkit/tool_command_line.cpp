/*
 * Parses the line, answers the common options and checks the shared numeric ones. Read must come
 * first, since ReadSeconds and ReadCount look at what it parsed; they leave their output untouched
 * when the option is absent or refused.
 */
#include "tool_command_line.h"

#include <cstdio>

#include "exit_code.h"
#include "number_text.h"

std::optional<int> ToolCommandLine::Read(int argc, const char* const* argv, std::span<const Option> options) {
    // Skips the program name; with argc of 1 the span is empty.
    const std::span<const char* const> arguments(argv + 1, argc > 1 ? static_cast<size_t>(argc - 1) : 0);
    if (!Parse(arguments, options, DoubleDash::EndsOptions)) {
        return UsageError(Error());
    }
    if (Has("help")) {
        std::fputs(usage_.c_str(), stdout);
        return kExitOk;
    }
    if (Has("version")) {
        std::fputs(VersionText(program_).c_str(), stdout);
        return kExitOk;
    }
    return std::nullopt;
}

int ToolCommandLine::UsageError(const std::string& message) const {
    std::fputs(UsageText(program_, message).c_str(), stderr);
    return kExitUsage;
}

std::optional<int> ToolCommandLine::ReadSeconds(std::optional<double>* seconds) const {
    if (!Has("seconds")) {
        return std::nullopt;
    }
    double value = 0.0;
    // Written as !(value > 0.0) so that "nan", which ParseDouble accepts, is refused too; value <=
    // 0.0 would let it through.
    if (!ParseDouble(Value("seconds"), &value) || !(value > 0.0) || value > 1e7) {
        return UsageError("--seconds needs a number of seconds above 0");
    }
    *seconds = value;
    return std::nullopt;
}

std::optional<int> ToolCommandLine::ReadCount(std::optional<int64_t>* count) const {
    if (!Has("count")) {
        return std::nullopt;
    }
    int64_t value = 0;
    if (!ParseInteger(Value("count"), 1, INT64_MAX, &value)) {
        return UsageError("--count needs a whole number above 0");
    }
    *count = value;
    return std::nullopt;
}
