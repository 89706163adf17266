#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A QR code of a text, as the QR library (Debian's qrcodegen) encodes it: a square of modules,
// each dark or light, without its quiet zone. Whoever draws it adds the quiet zone (QuietZone
// light modules on each side, which readers need to find the code).
//
// The encoding is entirely the library's: the smallest version that holds the text with low
// error correction, raised to a higher correction level where the same version allows it. A code
// on a screen is not smudged or torn, so the smallest one, which fits on a terminal, is preferred.
//
// Immutable; safe to share between threads.
class QrCode {
public:
    // Light modules a drawing leaves around the code on each side.
    static constexpr int QuietZone = 4;

    // The code of text (UTF-8), or nothing when no QR code can hold it.
    static std::optional<QrCode> Encode(const std::string& text);

    // Modules on each side: 21 to 177.
    int Size() const { return size_; }

    // Whether the module at column x, row y (from the top left) is dark. Modules outside the
    // code are light: they belong to its quiet zone.
    bool Dark(int x, int y) const;

private:
    QrCode(int size, std::vector<uint8_t> modules) : size_(size), modules_(std::move(modules)) {}

    int size_;
    std::vector<uint8_t> modules_;  // row by row, 1 for dark
};
