#include "web/qr_code_text.h"

namespace {

// Black on white from the 256-colour cube (16 is #000000, 231 is #ffffff): unlike the first
// sixteen colours, which terminal themes redefine, the cube looks the same everywhere.
constexpr char kColours[] = "\x1b[38;5;16;48;5;231m";
constexpr char kReset[] = "\x1b[0m";

constexpr char kUpperHalf[] = "\xe2\x96\x80";  // U+2580: top module dark
constexpr char kLowerHalf[] = "\xe2\x96\x84";  // U+2584: bottom module dark
constexpr char kFullBlock[] = "\xe2\x96\x88";  // U+2588: both dark

}  // namespace

std::vector<std::string> QrCodeText(const QrCode& code) {
    const int first = -QrCode::QuietZone;
    const int end = code.Size() + QrCode::QuietZone;  // one past the last module of the zone
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>((end - first + 1) / 2));
    for (int y = first; y < end; y += 2) {
        std::string line = kColours;
        for (int x = first; x < end; ++x) {
            const bool top = code.Dark(x, y);
            const bool bottom = code.Dark(x, y + 1);
            line += top ? (bottom ? kFullBlock : kUpperHalf) : (bottom ? kLowerHalf : " ");
        }
        line += kReset;
        lines.push_back(std::move(line));
    }
    return lines;
}
