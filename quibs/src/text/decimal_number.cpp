#include "text/decimal_number.h"

#include <charconv>
#include <system_error>

namespace Quibs {

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t min, int64_t max, DecimalForm form) {
    if (text.empty() || (form.maxLength != 0 && text.size() > form.maxLength)) {
        return std::nullopt;
    }
    std::string_view number = text;
    if (form.sign && number.front() == '+') {
        number.remove_prefix(1);
    }
    // from_chars takes a '-' of its own accord: only where a sign may stand, and never after a '+'.
    if (!number.empty() && number.front() == '-' && (!form.sign || number.size() != text.size())) {
        return std::nullopt;
    }
    int64_t value = 0;
    const char* end = number.data() + number.size();
    const std::from_chars_result read = std::from_chars(number.data(), end, value);
    if (read.ec != std::errc() || read.ptr != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace Quibs
