#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

// A GNU-style command line: long options ("--name VALUE", "--name=VALUE", "--flag"), "-h" for
// "--help", positional arguments anywhere, and "--" ending the options. Options may be given in
// any order and repeated; the last value wins.
class CommandLine {
public:
    struct Option {
        const char* name;  // without the leading "--"
        bool takes_value;
    };

    // Reads argv[1..argc-1] against the given options. Returns false, with a message naming the
    // offending argument in *error, for an unknown option, a missing value or a value given to
    // a flag.
    bool Parse(int argc, const char* const* argv, std::span<const Option> options, std::string* error);

    bool Has(const std::string& name) const { return given_.count(name) != 0; }
    // The option's value, or fallback when it was not given.
    std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
    const std::vector<std::string>& Positionals() const { return positionals_; }

private:
    std::map<std::string, std::string> given_;
    std::vector<std::string> positionals_;
};
