/*
 * Sorts a command line into named options and positional arguments in one pass. Parse resets the
 * object, so it can be used again, then classifies each argument, finds its option with Find,
 * settles its value and hands the result to the caller's check. Has, Value, Positionals and Error
 * read what the last Parse left behind.
 */
#include "cli/command_line.h"

#include <array>

#include "kvrelay_version.h"

namespace {

constexpr std::array<CommandLine::Option, 2> kEveryProgramsOptions = {{
    {"help", CommandLine::Takes::None},
    {"version", CommandLine::Takes::None},
}};

const CommandLine::Option* Find(std::span<const CommandLine::Option> options, const std::string& name) {
    for (const CommandLine::Option& option : options) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

bool CommandLine::Parse(std::span<const char* const> arguments, std::span<const Option> options, DoubleDash doubleDash,
                        const Check& check) {
    error_.clear();
    given_.clear();
    positionals_.clear();
    // Keeps the first message only. An empty one changes nothing, so the result of check can be
    // passed in unexamined.
    auto fail = [this](std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
        }
    };
    auto at = [&arguments](size_t i) { return std::string(arguments[i] != nullptr ? arguments[i] : ""); };

    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string argument = at(i);
        // A lone "-" is positional, as is everything once "--" has ended the options.
        if (optionsEnded || argument.empty() || argument == "-" || argument[0] != '-') {
            positionals_.push_back(argument);
            if (check) {
                fail(check(std::string(), argument));
            }
            continue;
        }
        if (argument == "--" && doubleDash == DoubleDash::EndsOptions) {
            optionsEnded = true;
            continue;
        }
        std::string name;
        std::optional<std::string> value;
        if (argument == "-h") {
            name = "help";
        } else if (argument.compare(0, 2, "--") == 0) {
            // Cut at the first "=", so a value may hold more of them: "--set=a=b" gives name "set"
            // and value "a=b".
            const size_t equals = argument.find('=');
            name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            }
        } else {
            fail("unknown option '" + argument + "'");
            continue;
        }
        const Option* option = Find(options, name);
        // The program's own options are searched first, so its entry for "help" or "version" would
        // win.
        if (option == nullptr) {
            option = Find(kEveryProgramsOptions, name);
        }
        if (option == nullptr) {
            fail("unknown option '--" + name + "'");
            continue;
        }
        // A required value is taken even when it looks like an option: in "--name --help" the
        // value is "--help", and ++i keeps it from being read again. A null pointer is not taken
        // as an optional value.
        if (!value.has_value() && i + 1 < arguments.size()) {
            if (option->takes == Takes::Required ||
                (option->takes == Takes::Optional && arguments[i + 1] != nullptr && arguments[i + 1][0] != '-')) {
                value = at(++i);
            }
        }
        // Only the "=" form gets here, even with nothing after it ("--help="), since a flag never
        // takes the next argument.
        if (option->takes == Takes::None && value.has_value()) {
            fail("option '--" + name + "' takes no value");
            continue;
        }
        // Reached only when the option is the last argument and has no "=".
        if (option->takes == Takes::Required && !value.has_value()) {
            fail("option '--" + name + "' needs a value");
            continue;
        }
        // Stored before check runs, so Has is true even for a value that check refuses.
        given_[name] = value.value_or(std::string());
        if (check) {
            fail(check(name, value));
        }
    }
    return error_.empty();
}

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
    const auto found = given_.find(name);
    return found == given_.end() ? fallback : found->second;
}

std::string CommandLine::UsageText(const std::string& program, const std::string& error) {
    return program + ": " + error + "\nTry '" + program + " --help'.\n";
}

std::string CommandLine::VersionText(const std::string& program) { return program + " " + KVRELAY_VERSION + "\n"; }
