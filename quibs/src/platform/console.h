#pragma once

#include <cstddef>

namespace Quibs::Platform {

// The process's console: standard output, and the cursor of the terminal behind it.
//
// Cursor control (clearing, hiding and placing the cursor) is used only on a terminal that
// understands it: standard output is a terminal, and on POSIX the terminal type (TERM) is set and
// is not "dumb". Elsewhere (a pipe, a file, a dumb terminal) nothing but the program's own lines
// reaches standard output, and the cursor calls report failure.
//
// Writes may wait while the console takes no output (a terminal paused with Ctrl+S, a pipe whose
// reader stopped reading; on Windows, a console in selection mode). On POSIX they wait for room in
// short steps and give up as soon as GiveUpWaiting has been called; on Windows a console write
// cannot be given up once it has started. The relay therefore writes only from its console
// writer's own thread, never from the thread that sends the frames.
//
// Thread rule: one thread writes at a time (the caller's concern); IsTerminal, CursorControl,
// Columns, Rows and GiveUpWaiting may be called from any thread.
class Console {
public:
    Console() = delete;

    // True when standard output is a terminal (a console on Windows).
    static bool IsTerminal();

    // True when standard output is a terminal whose cursor can be placed: on POSIX, TERM is set
    // and is not "dumb".
    static bool CursorControl();

    // The terminal's width in columns (the screen buffer's width on Windows); 0 when standard
    // output is not a terminal or the width cannot be read.
    static int Columns();

    // The terminal's height in rows (the console window's height on Windows); 0 when standard
    // output is not a terminal or the height cannot be read.
    static int Rows();

    // The zero-based row the cursor stands on, where the system can tell it without reading from
    // the terminal (the console's cursor position on Windows); -1 otherwise (always on POSIX).
    static int CursorRow();

    // Called once by the entry point before anything is printed. When the cursor can be
    // controlled: clears the screen and puts the cursor at the top left, as a fresh console
    // window starts, and arranges for the cursor to be shown again when the process is ended by
    // SIGINT, SIGTERM or SIGHUP, or exits normally (a signal whose disposition is not the
    // default, such as a SIGHUP ignored by nohup, is left alone). Returns whether the cursor can
    // be controlled; does nothing otherwise. Later calls only report.
    static bool PrepareTerminal();

    // Readies standard output for a live view drawn with ANSI escape sequences (cursor moves,
    // erasing). True when they will be understood: standard output is a terminal, and on Windows
    // its console also accepted virtual-terminal processing, which is then switched on and
    // switched back to the console's earlier mode when the process exits normally. False, with
    // nothing changed, when there is no terminal or the console refuses: the caller then writes
    // plain lines. Later calls only report.
    static bool EnableEscapeSequences();

    // Readies standard output for text beyond ASCII written in UTF-8 (block characters). True
    // when it will be shown as such: on POSIX, standard output is a terminal and the locale's
    // character set is UTF-8 (the first of LC_ALL, LC_CTYPE and LANG that is set names it; the
    // program's own locale is not changed); on Windows, standard output is a console whose output
    // code page is UTF-8 or was switched to it, and is switched back when the process exits
    // normally. False, with nothing changed, otherwise: the caller then writes ASCII only. Later
    // calls only report.
    static bool EnableUtf8();

    // Hides / shows the text cursor. False, and nothing written, without cursor control or when
    // the write fails.
    static bool HideCursor();
    static bool ShowCursor();

    // Moves the cursor to the zero-based column and row of the screen. False, and nothing
    // written, without cursor control, when a coordinate is outside 0 to 9998, or the write fails.
    static bool SetCursorPosition(int column, int row);

    // Blanks the cursor's row from the cursor to the end of the row; the cursor stays. False,
    // and nothing written, without cursor control or when the write fails.
    static bool ClearToEndOfLine();

    // Writes size bytes to standard output unchanged, after anything the C stream stdout still
    // holds. Waits while the console takes no output, until all is written or GiveUpWaiting has
    // been called. False when not everything was written (the output is closed or failed, or
    // waiting was given up).
    static bool Write(const char* data, size_t size);

    // From now on writes that wait for room give up (within about 50 ms on POSIX) and report
    // failure; used at exit, when pending console output must not keep the process alive.
    static void GiveUpWaiting();
};

}  // namespace Quibs::Platform
