#include "console/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "text/narrow_text.h"
#include "console/console_writer.h"
#include "console/standard_output_sink.h"

ConsoleWriter& ProcessConsole() {
    // Made on first use, ended at exit (its destructor writes what is pending, within a bound,
    // and joins its thread).
    static ConsoleWriter console(std::make_unique<StandardOutputSink>());
    return console;
}

void PrintLine(const char* format, ...) {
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
    ProcessConsole().Line(std::move(line));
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
    ProcessConsole().Line(std::move(line));
}

void ShowDashboards(const std::vector<std::string>& addresses) {
    std::string text = "Dashboards connected: " + std::to_string(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        text += i == 0 ? " (" : ", ";
        text += addresses[i];
    }
    if (!addresses.empty()) text += ')';
    ConsoleWriter& console = ProcessConsole();
    if (console.HasStatusArea()) {
        console.SetStatusRow(DashboardsStatusRow, std::move(text));
    } else {
        console.Line(std::move(text));
    }
}

void ShowDashboardTurnedAway(const std::string& address, int connected) {
    PrintLine("Dashboard %s turned away: %d are connected already", address.c_str(), connected);
}
