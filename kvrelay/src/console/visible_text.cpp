/*
 * Copies the text byte by byte and replaces control characters with escapes of printable
 * characters.
 */
#include "console/visible_text.h"

#include <cstdio>

std::string VisibleText(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            visible += escaped;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            std::snprintf(escaped, sizeof escaped, "\\u00%02x", static_cast<unsigned char>(text[++i]));
            visible += escaped;
        } else {
            visible += text[i];
        }
    }
    return visible;
}
