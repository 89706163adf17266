#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console_sink.h"
#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

// The relay's console, written so that it never holds up the thread that sends the frames.
//
// Two kinds of output:
//   Lines: ordinary lines (banner, client messages), written in the order they were handed in,
//     each wherever the cursor stands. At most lineBound of them wait at a time; further ones
//     are dropped until the writer has caught up, and then one line says how many:
//     "... N lines not shown (the console was not taking output)".
//   Pictures: a block of lines (a QR code) handed over as one, written whole below the lines
//     before it where the screen has room for it, or else left out for one line instead.
//   The status area: a few rows kept up to date in place, only where the cursor can be placed
//     (see ConsoleSink::CursorControl). Only its newest state is kept: a redraw that the console
//     cannot take yet is replaced by the next one, never queued.
//
// Layout of the status area. Its first row is fixed by the first redraw: the row the cursor
// stands on then (below the banner and whatever lines came before, as they were laid out on this
// console: the console's own cursor position where the system tells it, else the rows the lines
// took at the console's width, counted from the top of the cleared screen; escape sequences take
// no room, and a character in UTF-8 takes one column), but never above
// FirstStatusRow. A redraw hides the cursor and writes each row that has text at its place; the
// cursor is then left on the row below the area, where later lines appear. Every row the writer
// writes once the area exists (status rows and the lines below the area) is cleared to its end
// first, so that no characters of a longer earlier line stay behind; a status row is cut to one
// character less than the console's width, so that it never wraps and moves the rows below it.
//
// Writing. Until Start, and again after Stop (or when no thread can be made), every call writes
// at once on the calling thread, as a plain console would. Between Start and Stop the writer's
// own thread does every write, and Line, Picture and SetStatusRow only hand over and return:
// they never wait for the console.
//
// Thread rules: Line, Picture, SetStatusRow, HasStatusArea, Start and Stop are safe to call from any
// thread; Start and Stop from one owner thread. Lock order: drain_ before pending_ (the writing
// side takes what is pending under pending_ and writes with only drain_ held, so a write that
// waits never holds pending_ and never holds up Line or SetStatusRow).
class ConsoleWriter {
public:
    // Ordinary lines that may wait for the console before further ones are dropped.
    static constexpr size_t DefaultLineBound = 200;
    // The status area never starts above this zero-based row.
    static constexpr int FirstStatusRow = 8;

    explicit ConsoleWriter(std::unique_ptr<ConsoleSink> sink, size_t lineBound = DefaultLineBound);
    // Stop with DefaultStopBoundMs.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Starts the writer's thread. False when it cannot be made (a thread limit): the calling
    // threads then go on writing themselves. Calling it while started does nothing.
    bool Start();

    static constexpr int DefaultStopBoundMs = 1000;
    // Ends the writer's thread: what is pending is written first, for at most boundMs; after
    // that the sink is told to give up waiting and what is left is dropped. The thread is joined.
    // Later calls write on the calling thread again. Does nothing when not started.
    void Stop(int boundMs = DefaultStopBoundMs);

    // Hands over one line (without its "\n"; the writer adds it).
    void Line(std::string text) QUIBS_EXCLUDES(pending_, drain_);

    // Hands over a picture: lines (each without its "\n") written one under the other like
    // ordinary lines, but only where all of it fits on the screen as it stands when its turn to
    // be written comes: the cursor can be placed and the console's size is known, the status area
    // has not been drawn yet (the picture must stay above it), no line of it is wider than the
    // console, and below its last line rowsBelow more rows are left on the screen (for the
    // status area and what is written under it), so that nothing above the picture scrolls off
    // the screen for it. Otherwise the picture is left out and instead is written as a line in its
    // place (nothing when instead is empty). Counts as one line towards the bound.
    void Picture(std::vector<std::string> lines, int rowsBelow, std::string instead) QUIBS_EXCLUDES(pending_, drain_);

    // True when the sink can keep a status area (its cursor can be placed). Without it
    // SetStatusRow does nothing: callers print what they need as lines instead.
    bool HasStatusArea();

    // Sets the text of the status area's row (0 for its first row); the area is redrawn with the
    // newest texts of all its rows. Rows never set are left as they are on the screen. A text
    // equal to the row's current one changes nothing.
    void SetStatusRow(int row, std::string text) QUIBS_EXCLUDES(pending_, drain_);

    // The same for a text that takes rows rows from row on (a sentence too long for one): it is
    // wrapped at the console's width, at blanks where it can be, and what does not fit into the
    // rows is cut. The rows below row that it takes are its own: set no other row among them.
    void SetStatusRows(int row, int rows, std::string text) QUIBS_EXCLUDES(pending_, drain_);

    // True while the writer's thread runs.
    bool Started() const QUIBS_EXCLUDES(pending_);

private:
    // One thing handed over in order: a line, or a picture with the line written when it does
    // not fit (see Picture).
    struct Entry {
        std::string text;                  // the line; for a picture, the line instead of it
        std::vector<std::string> picture;  // the picture's lines; empty for a line
        int rowsBelow = 0;
    };
    // A status row's text, and the rows it may take (SetStatusRows).
    struct StatusText {
        std::string text;
        int rows = 1;
        bool operator==(const StatusText&) const = default;
    };
    struct Pending {
        std::vector<Entry> lines;
        size_t dropped = 0;
        std::optional<std::vector<std::optional<StatusText>>> status;  // set when a redraw is due
    };

    void ThreadMain() QUIBS_EXCLUDES(pending_, drain_);
    // The thread: waits until there is something to write (true) or it is asked to stop and
    // nothing is left (false).
    bool WaitForWork() QUIBS_EXCLUDES(pending_);
    // Stop: asks the thread to end and waits at most boundMs for it; true when it has ended.
    bool AskToStopAndWait(int boundMs) QUIBS_EXCLUDES(pending_);
    // Takes what is pending and writes it, until nothing is left. The writing thread only.
    void Drain() QUIBS_REQUIRES(drain_) QUIBS_EXCLUDES(pending_);
    bool TakePending(Pending* out) QUIBS_REQUIRES(pending_);
    // Queues one entry within the bound, then hands it over.
    void Hand(Entry entry) QUIBS_EXCLUDES(pending_, drain_);
    // Writes inline when no thread runs; otherwise wakes it.
    void Handed() QUIBS_EXCLUDES(pending_, drain_);

    void WriteLine(const std::string& text) QUIBS_REQUIRES(drain_);
    void WriteEntry(const Entry& entry) QUIBS_REQUIRES(drain_);
    bool PictureFits(const Entry& entry) QUIBS_REQUIRES(drain_);
    void DrawStatus(const std::vector<std::optional<StatusText>>& rows) QUIBS_REQUIRES(drain_);
    // Sets a status row's text; the caller hands it over (Handed) when this says it changed.
    bool PutStatus(int row, StatusText text) QUIBS_EXCLUDES(pending_);
    // The rows a line (without its final "\n") takes at the console's width.
    int RowsTaken(const std::string& text, int columns) const;
    bool Emit(const std::string& bytes) QUIBS_REQUIRES(drain_);

    const std::unique_ptr<ConsoleSink> sink_;
    const size_t lineBound_;

    // Guards what the writing side has not taken yet, and the thread's running state.
    mutable Quibs::Platform::Mutex pending_;
    std::vector<Entry> lines_ QUIBS_GUARDED_BY(pending_);
    size_t dropped_ QUIBS_GUARDED_BY(pending_) = 0;
    // The newest texts of the status rows; nullopt for a row never set.
    std::vector<std::optional<StatusText>> statusRows_ QUIBS_GUARDED_BY(pending_);
    bool statusDirty_ QUIBS_GUARDED_BY(pending_) = false;
    bool running_ QUIBS_GUARDED_BY(pending_) = false;   // the thread runs and takes the work
    bool stopping_ QUIBS_GUARDED_BY(pending_) = false;  // Stop has asked the thread to end
    // Signalled when work is handed over or the thread is asked to stop; used with pending_.
    Quibs::Platform::CondVar wake_;
    // Signalled by the thread when it has written everything it took; used with pending_.
    Quibs::Platform::CondVar drained_;

    // Held by whichever thread writes (the writer's thread, or a caller while none runs); guards
    // the layout below, which only the writing side uses.
    Quibs::Platform::Mutex drain_;
    bool gone_ QUIBS_GUARDED_BY(drain_) = false;  // the sink failed: nothing more is written
    int cursorRow_ QUIBS_GUARDED_BY(drain_) = 0;  // counted from the top of the screen
    int areaTop_ QUIBS_GUARDED_BY(drain_) = -1;   // the status area's first row; -1 before it
    // The row after the last one that lines below the area were written to (see WriteLine).
    int belowEnd_ QUIBS_GUARDED_BY(drain_) = 0;

    // The writer's thread; joinable between Start and Stop. Start and Stop only.
    std::thread thread_;
};
