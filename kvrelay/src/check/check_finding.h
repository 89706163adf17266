#pragma once

#include <string>

// One line of the connection check's report: what was found about one thing that stands between
// a dashboard and the relay, and, where something is to be done, the exact command or setting.
struct CheckFinding {
    enum class Kind {
        Ok,       // nothing in the way
        Warning,  // may be in the way, but the check cannot tell (it could not read it, or a
                  // name only looks like it): not counted as a problem
        Problem,  // in the way
    };

    Kind kind = Kind::Ok;
    std::string text;
    std::string fix;  // empty when there is nothing to do

    // "ok: TEXT", "warning: TEXT — fix: FIX", "problem: TEXT — fix: FIX" (without " — fix: ..."
    // when there is no fix). No line break.
    std::string Line() const {
        static const char* const kPrefixes[] = {"ok: ", "warning: ", "problem: "};
        std::string line = kPrefixes[static_cast<int>(kind)] + text;
        if (!fix.empty()) line += " \xE2\x80\x94 fix: " + fix;
        return line;
    }
};
