/*
 * Copies a wide text into a byte string by asking ToNarrow for the size first and then filling a
 * temporary buffer.
 */
#include "text/narrow_text.h"

#include <vector>

namespace Quibs {

std::string NarrowText(const WideString& text) {
    const int32_t needed = text.ToNarrow(nullptr);
    // The size includes the terminator, so 1 means a text with no characters and 0 one without a
    // buffer.
    if (needed <= 1) {
        return std::string();
    }
    std::vector<char> narrow(static_cast<size_t>(needed));
    text.ToNarrow(narrow.data());
    return std::string(narrow.data(), static_cast<size_t>(text.CharCount()));
}

}  // namespace Quibs
