#pragma once

#include <string>
#include <vector>

#include "web/qr_code.h"

// A QR code drawn for a terminal: each line of text holds two rows of modules, one in the top
// and one in the bottom half of each character cell, drawn with the block characters U+2580
// (upper half), U+2584 (lower half), U+2588 (full block) and a blank, in UTF-8. The code has its
// quiet zone of QrCode::QuietZone light modules on every side (a last bottom half below the zone,
// when the rows do not pair up, is light too).
//
// The colours are set on every line, dark modules black on white, and reset at its end: a code
// in the terminal's own colours would be inverted on a light terminal and could not be read.
// The lines carry no line feeds. Pure.
std::vector<std::string> QrCodeText(const QrCode& code);

// The character cells each line of QrCodeText takes: the code's size and both quiet zones.
inline int QrCodeTextWidth(const QrCode& code) { return code.Size() + 2 * QrCode::QuietZone; }
