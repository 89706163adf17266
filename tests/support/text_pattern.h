#pragma once

#include <cctype>
#include <string>

namespace Quibs::Testing {

// How long a prefix of text matches pattern, or std::string::npos when it does not. In the
// pattern '#' stands for one decimal digit, '+' for one or more, every other character for
// itself. Enough to check time stamps and log lines without <regex>.
inline size_t MatchPattern(const std::string& text, const std::string& pattern) {
    size_t at = 0;
    for (const char p : pattern) {
        if (p == '#' || p == '+') {
            if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
                return std::string::npos;
            }
            ++at;
            while (p == '+' && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
                ++at;
            }
        } else if (at < text.size() && text[at] == p) {
            ++at;
        } else {
            return std::string::npos;
        }
    }
    return at;
}

}  // namespace Quibs::Testing
