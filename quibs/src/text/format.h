#pragma once

#include <array>
#include <span>

#include "text/format_argument.h"
#include "text/wide_string.h"

namespace Quibs {

// The engine's printf-like formatter on 16-bit text.
//
// Format language (a "%" starts a conversion):
// - "%.c" sets the precision to c - '0' (for "%f" and "%lf"; 15 by default, back to 15 after each
//   of them). Precisions are held to 0..30.
// - "%<digit>c" sets the pad character to the digit itself and the width to c - '0': a pad
//   setting is always two characters ("%08x", "%02d"). The setting stays until the next
//   padded conversion (%d %u %x %X %p %P %l %lu), which writes the pad character before its text
//   until the width is reached, sign included, and then clears it.
// - Conversions: %% '%'; %d signed 32-bit; %u unsigned 32-bit; %x %X hexadecimal of an unsigned
//   32-bit value; %p %P hexadecimal of a pointer (%P uppercased through the case tables);
//   %s %S text (a WideString or a const char16_t*; null or empty writes nothing); %f a double
//   written through single precision with a 24-bit fixed-point fraction; %lf a double written by
//   the C library's fixed notation; %lu unsigned 64-bit; "%l" followed by anything else a signed
//   64-bit value, only the 'l' being consumed ("%ld" writes the number and then 'd'). Any other
//   character is consumed, writes nothing and takes no argument ("%c" included).
// - "%f" of an infinity, a NaN or a magnitude of 2^31 or more is written as the C library writes it
//   ("inf", "-inf", "nan", or all the integer digits).
// - A format that ends inside a conversion ("%", "%.", "%0" at the end) ends the output there.
//
// Arguments are taken in order, one per conversion that takes one; FormatArgument states how each
// stored kind is read by each conversion. A conversion without an argument left writes nothing.
//
// Results: a null format gives the empty string without a buffer; otherwise the result always has a
// buffer (length 1 for empty output), whose capacity is a multiple of 64 units.
//
// Reentrant: any thread may format at any time. An allocation failure ends the process.

// The formatter itself, for callers that pass arguments on (such as a logging call).
WideString FormatList(const char16_t* format, std::span<const FormatArgument> arguments);

// Replaces the target with the formatted text; a null format leaves the target unchanged.
void AssignFormatList(WideString& target, const char16_t* format, std::span<const FormatArgument> arguments);

template <typename... Args>
WideString Format(const char16_t* format, const Args&... args) {
    const std::array<FormatArgument, sizeof...(Args)> arguments{FormatArgument(args)...};
    return FormatList(format, arguments);
}

// A format held in a WideString (an empty string without a buffer counts as a null format).
template <typename... Args>
WideString Format(const WideString& format, const Args&... args) {
    return Format(static_cast<const char16_t*>(format.Data()), args...);
}

template <typename... Args>
void AssignFormat(WideString& target, const char16_t* format, const Args&... args) {
    const std::array<FormatArgument, sizeof...(Args)> arguments{FormatArgument(args)...};
    AssignFormatList(target, format, arguments);
}

}  // namespace Quibs
