#pragma once

#include <string>
#include <string_view>

namespace Quibs {

// Case in ASCII only, for the names and words of protocols, files and system tools (host names,
// adapter names, firewall keywords, a game's configuration keys): 'A' to 'Z' become 'a' to 'z',
// and every other byte, a UTF-8 byte beyond ASCII too, stays as it is, whatever the C library's
// locale. The engine's 16-bit text folds case through its own tables instead (case_letters.h).

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// text with AsciiLower applied to each byte.
std::string AsciiLower(std::string_view text);

// Whether a and b have the same length and the same bytes after AsciiLower.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace Quibs
