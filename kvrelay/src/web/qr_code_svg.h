#pragma once

#include <string>

#include "web/qr_code.h"

// A QR code as an SVG document: one unit a module, dark modules black on a white square that
// includes the quiet zone (QrCode::QuietZone modules on each side), so that the code reads the same on
// a dark page. It scales to any size (viewBox, no fixed width) with sharp module edges. Pure.
std::string QrCodeSvg(const QrCode& code);
