#pragma once

#include <string>
#include <vector>

// The user service's options file (~/.config/kvrelay/options), read by the relay itself so that
// every form a player may write is either taken or refused with a message, never silently dropped
// (as a service manager's environment file drops an "export" line or one behind a byte-order
// mark). One line gives the options:
//   KVRELAY_OPTIONS=--web --port 35001
// and also, as players write it, "export KVRELAY_OPTIONS=...", the value in "..." or '...', or the
// options alone ("--web"). Empty lines and lines starting with # or ; are comments; a UTF-8
// byte-order mark at the start and carriage returns at the line ends are dropped. A second options
// line takes the place of the first. Any other line is refused, naming its number.
//
// Nothing in the file is run or expanded: the value is split at blanks into options, as the
// command line would give them. Pure apart from Read, which reads the file.
class OptionsFile {
public:
    struct Result {
        bool found = false;  // the file is there (no file: no options, no error)
        std::vector<std::string> options;
        std::string error;               // empty when the file was taken
        std::vector<std::string> notes;  // forms taken that are worth saying (export, quotes, ...)
    };

    // The file at path; a file that cannot be read (other than missing) is an error.
    static Result Read(const std::string& path);

    // The file's text as Read takes it.
    static Result FromText(const std::string& text);
};
