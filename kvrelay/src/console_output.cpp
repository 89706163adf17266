#include "console_output.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "text/narrow_text.h"

void PrintLine(const char* format, ...) {
    // Formatted into one buffer with its "\n", so that the line is one write on the stream.
    va_list arguments;
    va_start(arguments, format);
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (length > 0) {
        line.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, arguments);
        line.resize(static_cast<size_t>(length));
    }
    va_end(arguments);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void PrintEscapedLine(const Quibs::WideString& text) {
    // Narrow first, then escape the bytes: escaping the 16-bit units alone would let a unit such
    // as U+010A through, whose low byte is a line feed.
    const std::string narrow = Quibs::NarrowText(text);

    std::string line;
    line.reserve(static_cast<size_t>(text.CharCount()) + 8);
    for (int32_t i = 0; i < text.CharCount(); ++i) {
        const char c = narrow[static_cast<size_t>(i)];
        if (c == '\r') {
            line += "\\r";
        } else if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
