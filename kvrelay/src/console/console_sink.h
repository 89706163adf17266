#pragma once

#include <string>

// Where the console writer's output goes: the process's standard output in the program
// (StandardOutputSink), a recording in the tests.
//
// Thread rule: the writer calls Write, HideCursor, PlaceCursor, ClearToEndOfLine and CursorRow from one
// thread at a time (its own thread once started); CursorControl, Columns and Rows may also be called from the
// thread that hands the writer its lines; GiveUpWaiting from any thread, while a write waits.
class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;

    // True when rows can be rewritten in place: the cursor can be placed.
    virtual bool CursorControl() = 0;
    // The width in columns after which a line wraps; 0 when unknown.
    virtual int Columns() = 0;
    // The height of the screen in rows; 0 when unknown.
    virtual int Rows() = 0;
    // The zero-based row of the cursor when the system can tell it; -1 otherwise.
    virtual int CursorRow() = 0;

    virtual void HideCursor() = 0;
    // Puts the cursor at column 0 of the zero-based row.
    virtual void PlaceCursor(int row) = 0;
    // Blanks the cursor's row from the cursor to its end; the cursor stays.
    virtual void ClearToEndOfLine() = 0;
    // Writes the bytes unchanged; may wait while the console takes no output. False when the
    // output is gone (closed, failed) or waiting was given up: nothing more should be written.
    virtual bool Write(const std::string& bytes) = 0;
    // Makes a waiting Write, and every later one, give up soon.
    virtual void GiveUpWaiting() = 0;
};
