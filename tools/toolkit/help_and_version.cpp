/*
 * Looks up both options in an already parsed line, so Parse must have been given them among its
 * options.
 */
#include "help_and_version.h"

#include <cstdio>

#include "kvrelay_version.h"

bool AnswerHelpOrVersion(const CommandLine& line, const char* program, const std::string& usage) {
    if (line.Has("help")) {
        std::fputs(usage.c_str(), stdout);
        return true;
    }
    if (line.Has("version")) {
        std::printf("%s %s\n", program, KVRELAY_VERSION);
        return true;
    }
    return false;
}
