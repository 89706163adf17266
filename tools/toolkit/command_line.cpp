/*
 * Sorts arguments in one pass into positionals_ and given_, which the lookups then read. Parse
 * stops at the first mistake, leaving what it had stored so far.
 */
#include "command_line.h"

#include <cstring>

bool CommandLine::Parse(int argc, const char* const* argv, std::span<const Option> options, std::string* error) {
    given_.clear();
    positionals_.clear();
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as positional. "-5" does not, unless "--" came
        // before it.
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            positionals_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::string name;
        std::string value;
        bool has_inline_value = false;
        if (arg == "-h") {
            name = "help";
        } else if (arg.rfind("--", 0) == 0) {
            name = arg.substr(2);
            // Only the first "=" splits, so "--set=a=b" gives the name "set" and the value "a=b".
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                has_inline_value = true;
            }
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        const Option* option = nullptr;
        for (const Option& candidate : options) {
            if (name == candidate.name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            *error = "unknown option '--" + name + "'";
            return false;
        }
        if (option->takes_value) {
            if (!has_inline_value) {
                if (i + 1 >= argc) {
                    *error = "option '--" + name + "' needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, even "--help", and the
                // increment keeps the loop from reading it again.
                value = argv[++i];
            }
        } else if (has_inline_value) {
            *error = "option '--" + name + "' takes no value";
            return false;
        }
        // A flag is stored with an empty value, so Has tells whether it was given.
        given_[name] = value;
    }
    return true;
}

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
    const auto found = given_.find(name);
    return found == given_.end() ? fallback : found->second;
}
