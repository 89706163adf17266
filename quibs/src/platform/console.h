#pragma once

namespace Quibs::Platform {

// The process's console: standard output, and the cursor of the terminal behind it.
//
// Cursor control is written only when standard output is a terminal; when it is a pipe or a
// file nothing but the program's own lines reaches it, and the cursor calls report failure.
// Everything is written through the C standard-output stream and flushed at once, so it keeps
// its place among the lines printed with printf-style calls.
//
// Thread rule: the relay writes its console from the main thread only; these calls take no lock.
class Console {
public:
    Console() = delete;

    // True when standard output is a terminal.
    static bool IsTerminal();

    // Called once by the entry point before anything is printed. When standard output is a
    // terminal: clears the screen and puts the cursor at the top left, as a fresh console window
    // starts, and arranges for the cursor to be shown again when the process is ended by SIGINT,
    // SIGTERM or SIGHUP, or exits normally (a signal whose disposition is not the default, such
    // as a SIGHUP ignored by nohup, is left alone). Returns whether standard output is a
    // terminal; does nothing otherwise. Later calls only report.
    static bool PrepareTerminal();

    // Readies standard output for a live view drawn with ANSI escape sequences (cursor moves,
    // erasing). True when they will be understood: standard output is a terminal, and on Windows
    // its console also accepted virtual-terminal processing, which is then switched on and
    // switched back to the console's earlier mode when the process exits normally. False, with
    // nothing changed, when there is no terminal or the console refuses: the caller then writes
    // plain lines. Later calls only report.
    static bool EnableEscapeSequences();

    // Hides / shows the text cursor. False, and nothing written, when standard output is not a
    // terminal or the write fails.
    static bool HideCursor();
    static bool ShowCursor();

    // Moves the cursor to the zero-based column and row of the screen. False, and nothing
    // written, when standard output is not a terminal, a coordinate is outside 0 to 9998, or the
    // write fails.
    static bool SetCursorPosition(int column, int row);
};

}  // namespace Quibs::Platform
