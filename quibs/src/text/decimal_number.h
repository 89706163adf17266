#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Quibs {

// What a decimal number's text may hold besides its digits.
struct DecimalForm {
    // Whether one '+' or '-' may stand before the digits, as on a command line; otherwise the text
    // is digits only (and "-0" is no number).
    bool sign = false;
    // At most this many characters in all, leading zeros and sign included; 0 for any length.
    size_t maxLength = 0;
};

// The whole of text as a decimal integer in [min, max]: at least one digit, no blanks, nothing
// after the digits. A value beyond int64_t is refused like one outside the range. nullopt on any
// failure. Pure; it reads with std::from_chars, so no locale changes what it takes.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t min, int64_t max, DecimalForm form = {});

}  // namespace Quibs
