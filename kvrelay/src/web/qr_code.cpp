/*
 * Copies the library's code into a flat byte array of size times size, so that the rest of the
 * program needs no library type.
 */
#include "web/qr_code.h"

#include <stdexcept>
#include <utility>

#include "qrcodegen.hpp"

std::optional<QrCode> QrCode::Encode(const std::string& text) {
    try {
        // Passed as a C string: the text ends at its first zero byte.
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::LOW);
        const int size = code.getSize();
        std::vector<uint8_t> modules(static_cast<size_t>(size) * static_cast<size_t>(size));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                modules[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] =
                    code.getModule(x, y) ? 1 : 0;
            }
        }
        return QrCode(size, std::move(modules));
    } catch (const qrcodegen::data_too_long&) {
        return std::nullopt;
    }
}

bool QrCode::Dark(int x, int y) const {
    // Drawing code relies on this when it walks into the quiet zone with negative coordinates.
    if (x < 0 || y < 0 || x >= size_ || y >= size_) return false;
    return modules_[static_cast<size_t>(y) * static_cast<size_t>(size_) + static_cast<size_t>(x)] != 0;
}
