#pragma once

#include <string>

// Text conversions for the Windows side of the seam: the engine's UTF-16 texts are Windows'
// wide strings already (wchar_t is 16 bits there), and the narrow texts the seam hands out are
// UTF-8. Only the *_win32.cpp files include this header.

namespace Quibs::Platform {

// A zero-terminated UTF-16 text as a wide string (null gives the empty string).
std::wstring WideFromUtf16(const char16_t* text);

// UTF-8 to a wide string; invalid sequences become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

// A wide string to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(const wchar_t* text, size_t length);

// The system's text for an error code (GetLastError, WSAGetLastError), in UTF-8, without the
// trailing line break; "error N" when the system has no text for it.
std::string SystemErrorText(unsigned long code);

}  // namespace Quibs::Platform
