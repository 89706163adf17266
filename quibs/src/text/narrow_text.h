#pragma once

#include <string>

#include "text/wide_string.h"

namespace Quibs {

// The 8-bit form of text that the console, sockets and system calls take: the low byte of each
// unit (WideString::ToNarrow), as a std::string of text.CharCount() bytes without the terminator.
std::string NarrowText(const WideString& text);

}  // namespace Quibs
