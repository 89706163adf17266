/*
 * Passes the writer's calls on to Console's static functions and keeps no state of its own, so
 * every instance acts on the same console.
 */
#include "console/standard_output_sink.h"

#include "platform/console.h"

using Quibs::Platform::Console;

bool StandardOutputSink::CursorControl() { return Console::CursorControl(); }

int StandardOutputSink::Columns() { return Console::Columns(); }

int StandardOutputSink::Rows() { return Console::Rows(); }

int StandardOutputSink::CursorRow() { return Console::CursorRow(); }

void StandardOutputSink::HideCursor() { Console::HideCursor(); }

// Console takes the column first; 0 puts the cursor at the row's left edge.
void StandardOutputSink::PlaceCursor(int row) { Console::SetCursorPosition(0, row); }

void StandardOutputSink::ClearToEndOfLine() { Console::ClearToEndOfLine(); }

bool StandardOutputSink::Write(const std::string& bytes) { return Console::Write(bytes.data(), bytes.size()); }

void StandardOutputSink::GiveUpWaiting() { Console::GiveUpWaiting(); }
