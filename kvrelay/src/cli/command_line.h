#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A GNU-style command line, read the one way the relay and the companion tools share: long
// options ("--name VALUE", "--name=VALUE", "--flag"), "-h" for "--help", options in any order
// and repeated (the last value wins), and positional arguments anywhere. Every program takes
// the flags "--help" (also "-h") and "--version"; no other short options.
//
// Each option says whether it takes no value, always takes one (the text after "=", else the
// next argument, whatever it is), or may take one (the text after "=", else the next argument
// only when it does not start with "-").
//
// Reading goes on after a mistake, so that a program may still answer "--help" given after it;
// the first mistake is the one kept, naming the argument: an unknown option, a value missing or
// given to a flag, or whatever the caller's check refused. Which wins, a mistake or "--help",
// is the program's choice.
class CommandLine {
public:
    enum class Takes {
        None,      // a flag
        Required,  // "--name VALUE" or "--name=VALUE"
        Optional,  // "--name", "--name VALUE" (VALUE not starting with "-") or "--name=VALUE"
    };

    struct Option {
        const char* name;  // without the leading "--"
        Takes takes;
    };

    // The exit status of every program whose command line was wrong: nothing was done.
    static constexpr int ExitUsage = 2;

    // What "--" means on a program's command line.
    enum class DoubleDash {
        EndsOptions,  // every argument after it is positional, even one that starts with "-"
        Unknown,      // an unknown option, like any other
    };

    // Called for each option given correctly and each positional argument, in the order of the
    // line: name without "--" and the value when one was given, or, for a positional argument,
    // an empty name and the argument. Returns what is wrong with it (the line's mistake), or an
    // empty string.
    using Check = std::function<std::string(const std::string& name, const std::optional<std::string>& value)>;

    // Reads the arguments after the program's name (a null pointer reads as an empty argument)
    // against the program's options, which need not list "help" and "version".
    // Returns false when the line has a mistake (Error()).
    bool Parse(std::span<const char* const> arguments, std::span<const Option> options, DoubleDash doubleDash,
               const Check& check = {});

    // The first mistake, or an empty string.
    const std::string& Error() const { return error_; }

    // Whether the option was given (correctly) at least once.
    bool Has(const std::string& name) const { return given_.count(name) != 0; }
    // The option's last value (empty for a flag, or an optional value not given), or fallback
    // when the option was not given.
    std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
    const std::vector<std::string>& Positionals() const { return positionals_; }

    // The message for standard error about a mistake on the line: the program, the mistake and
    // where to find help.
    static std::string UsageText(const std::string& program, const std::string& error);
    // The answer to "--version": "<program> <version>" and a line feed.
    static std::string VersionText(const std::string& program);

private:
    std::string error_;
    std::map<std::string, std::string> given_;
    std::vector<std::string> positionals_;
};
