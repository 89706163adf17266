/*
 * Lowers and compares whole texts through the one-character AsciiLower.
 */
#include "text/ascii_case.h"

#include <algorithm>

namespace Quibs {

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Passing both ends makes unequal lengths differ, so neither text is overrun.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace Quibs
