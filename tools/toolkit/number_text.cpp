#include "number_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "text/decimal_number.h"

namespace {

bool StartsCleanly(const std::string& text) {
    return !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
}

}  // namespace

bool ParseDouble(const std::string& text, double* value) {
    if (!StartsCleanly(text)) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // ERANGE on underflow still gives a usable (tiny or zero) value; overflow gives infinity,
    // which is refused unless the text asked for an infinity.
    if (end != text.c_str() + text.size()) {
        return false;
    }
    if (errno == ERANGE && (parsed > 1.0 || parsed < -1.0)) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    const std::optional<int64_t> parsed = Quibs::ParseDecimal(text, min, max, {.sign = true});
    if (!parsed) {
        return false;
    }
    *value = *parsed;
    return true;
}
