/*
 * Draws the code as one SVG path over a white square, shifting each module by the quiet zone.
 */
#include "web/qr_code_svg.h"

std::string QrCodeSvg(const QrCode& code) {
    const std::string side = std::to_string(code.Size() + 2 * QrCode::QuietZone);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                      "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
                      "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // Each run of dark modules in a row is one rectangle.
    for (int y = 0; y < code.Size(); ++y) {
        // No step here: the body moves x past one light module or a whole dark run.
        for (int x = 0; x < code.Size();) {
            if (!code.Dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < code.Size() && code.Dark(x, y)) ++x;
            // Dark columns 0 to 6 of row 0 become "M4,4h7v1h-7z".
            svg += "M" + std::to_string(start + QrCode::QuietZone) + "," + std::to_string(y + QrCode::QuietZone) + "h" +
                   std::to_string(x - start) + "v1h-" + std::to_string(x - start) + "z";
        }
    }
    svg += "\"/></svg>";
    return svg;
}
