#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "text/scan_target.h"
#include "text/wide_string.h"

namespace Quibs {

// The engine's scanner: reads values out of a WideString by a format and returns how many targets
// were assigned. It reads the way the engine's texts are written, not like the C library:
// - the format's literal text before each conversion is searched in the input from the current
//   position (not matched in place); literal text after the last conversion is never matched;
// - "%d" skips what is not a digit before the number, a '-' anywhere in the skipped part making it
//   negative ("a1.b2" with "%d.%d" gives 1 and 2); "%l" followed by anything but 'f' or 'u' is the
//   same for a signed 64-bit value, only the 'l' being consumed;
// - "%u" reads a decimal number that must start at the current position; "%lu" a 64-bit one after
//   skipping what is not a digit;
// - "%x" and "%X" read hexadecimal digits at the current position ("%xu" and "%Xu" the same, the
//   'u' being consumed; "%xU" and "%XU" a 64-bit value);
// - "%c" stores the low byte of the current unit without moving on;
// - "%f" and "%lf" skip what is neither a digit nor '.', then read digits with at most one '.',
//   in single or double precision; a '-' in the skipped part makes the value negative;
// - "%s" copies the input up to where the format's next literal text occurs (or to the end when
//   there is none or it does not occur) into a WideString target; it always counts;
// - any other conversion character takes no target and reads nothing.
// Numbers wrap on overflow in the conversion's width. A conversion whose number has no digit is not
// assigned. A null target (or a missing one) is skipped: nothing is read and nothing counted.
// An empty input or a null format gives 0.
//
// Reentrant: any thread may scan at any time.
int32_t ScanList(const WideString& input, const char16_t* format, std::span<const ScanTarget> targets);

template <typename... Targets>
int32_t Scan(const WideString& input, const char16_t* format, Targets... targets) {
    const std::array<ScanTarget, sizeof...(Targets)> list{ScanTarget(targets)...};
    return ScanList(input, format, list);
}

}  // namespace Quibs
