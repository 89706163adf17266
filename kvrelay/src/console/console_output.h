#pragma once

#include <string>
#include <vector>

#include "text/wide_string.h"

class ConsoleWriter;

#if defined(__GNUC__) || defined(__clang__)
#define KVRELAY_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define KVRELAY_PRINTF_FORMAT(format_index, first_argument)
#endif

// The relay's console lines. All of them go through the process's console writer
// (ProcessConsole), which writes them to standard output in order, each flushed at once, so a
// line appears when it is written even when standard output is a pipe or a file. Once the entry
// point has started the writer's thread, none of these routines waits for the console: a console
// that takes nothing (paused, or a reader that stopped reading) costs lines, never the frames.
//
// Thread rule: safe to call from any thread; the relay calls them on its main thread. Write
// failures (a closed standard output) are ignored: the console is not the relay's record of
// anything.

// The process's console writer on standard output. Made on first use; its thread runs only
// between the entry point's Start and Stop (see ConsoleWriter).
ConsoleWriter& ProcessConsole();

// Formats with the standard printf conversions, then writes the result and one "\n". Formats
// are the relay's own literals: a literal that ends in "\n" leaves an empty line after it.
void PrintLine(const char* format, ...) KVRELAY_PRINTF_FORMAT(1, 2);

// Shows text as exactly one line: narrowed to 8 bits by keeping the low byte of each unit, with
// every carriage return written as a backslash and 'r' and every line feed as a backslash and
// 'n', then one "\n". The text is never used as a format. A unit above U+00FF whose low byte is
// a carriage return or line feed (U+010D, U+010A, ...) is escaped the same way, so no text can
// break the line. The caller's string is not changed.
void PrintEscapedLine(const Quibs::WideString& text);

// The status area's row that shows the connected dashboards (below the reader's two rows).
constexpr int DashboardsStatusRow = 2;
// The status area's row that says what the game is doing (the relay's own plugin tells it), below
// the dashboards' row.
constexpr int GameStatusRow = 3;
// The rows of the status area, below the game's, that hold the notice for a player whose
// dashboard does not connect (idle_notice.h): a sentence that needs two rows at 80 columns. In the
// status area nothing else is ever drawn over it.
constexpr int NoticeStatusRow = GameStatusRow + 1;
constexpr int NoticeStatusRows = 2;

// The dashboards connected now, by their addresses: "Dashboards connected: 2 (192.168.1.20,
// 192.168.1.31)", or "Dashboards connected: 0". In the status area where there is one; without
// it (a pipe, a file, a dumb terminal) as a line, so call it only when the set has changed.
void ShowDashboards(const std::vector<std::string>& addresses);

// One line when a dashboard is turned away because the most that may be connected already are:
// "Dashboard 192.168.1.77 turned away: 8 are connected already".
void ShowDashboardTurnedAway(const std::string& address, int connected);
