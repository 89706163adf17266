#pragma once

#include "text/wide_string.h"

#if defined(__GNUC__) || defined(__clang__)
#define KVRELAY_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define KVRELAY_PRINTF_FORMAT(format_index, first_argument)
#endif

// The relay's console lines. Both write one line to standard output and flush it at once, so a
// status line appears when it is written even when standard output is a pipe or a file.
//
// Thread rule: every console line of the relay is written on the main thread; neither routine
// takes a lock. Write failures (a closed standard output) are ignored: the console is not the
// relay's record of anything.

// Formats with the standard printf conversions, then writes the result and one "\n". Formats
// are the relay's own literals: a literal that ends in "\n" leaves an empty line after it.
void PrintLine(const char* format, ...) KVRELAY_PRINTF_FORMAT(1, 2);

// Shows text as exactly one line: narrowed to 8 bits by keeping the low byte of each unit, with
// every carriage return written as a backslash and 'r' and every line feed as a backslash and
// 'n', then one "\n". The text is never used as a format. A unit above U+00FF whose low byte is
// a carriage return or line feed (U+010D, U+010A, ...) is escaped the same way, so no text can
// break the line. The caller's string is not changed.
void PrintEscapedLine(const Quibs::WideString& text);
