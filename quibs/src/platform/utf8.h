#pragma once

#include <string>

namespace Quibs::Platform {

// UTF-16 to UTF-8 for texts that leave the engine through a POSIX call (paths, log lines).
// text is zero-terminated; null gives the empty string. Surrogate pairs become one 4-byte
// sequence; a lone surrogate becomes U+FFFD, so the result is always valid UTF-8.
// Safe to call from any thread.
std::string EncodeUtf8(const char16_t* text);

}  // namespace Quibs::Platform
