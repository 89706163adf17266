#include "console/console_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

using Quibs::Platform::MutexLock;

namespace {

// The columns a piece of a line (no line feeds) takes on a terminal: an escape sequence (ESC,
// '[', parameters, a final byte) takes none, a character in UTF-8 one, and a byte that is not
// part of well-formed UTF-8 one, as the terminal shows it (a replacement character, or the
// character of an 8-bit code page). Wide characters do not occur in the relay's lines.
size_t ColumnsTaken(std::string_view text) {
    const auto at = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        if (at(i) == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && (at(i) < 0x40 || at(i) > 0x7e)) ++i;
            ++i;  // the final byte
            continue;
        }
        size_t length = 1;
        if (at(i) >= 0xc2 && at(i) <= 0xf4) {
            const size_t expected = at(i) >= 0xf0 ? 4 : at(i) >= 0xe0 ? 3 : 2;
            size_t n = 1;
            while (n < expected && i + n < text.size() && (at(i + n) & 0xc0) == 0x80) ++n;
            if (n == expected) length = expected;
        }
        i += length;
        ++columns;
    }
    return columns;
}

}  // namespace

ConsoleWriter::ConsoleWriter(std::unique_ptr<ConsoleSink> sink, size_t lineBound)
    : sink_(std::move(sink)), lineBound_(lineBound > 0 ? lineBound : 1) {}

ConsoleWriter::~ConsoleWriter() { Stop(); }

bool ConsoleWriter::Start() {
    {
        MutexLock hold(&pending_);
        if (running_) return true;
        running_ = true;
        stopping_ = false;
    }
    try {
        thread_ = std::thread(&ConsoleWriter::ThreadMain, this);
    } catch (const std::system_error&) {
        MutexLock hold(&pending_);
        running_ = false;  // the callers go on writing themselves
        return false;
    }
    return true;
}

void ConsoleWriter::Stop(int boundMs) {
    if (!thread_.joinable()) return;
    // The console has not taken what was pending in time: a write of the thread waits for it.
    // Make that write give up, so that the thread ends and the process is not held by its console.
    if (!AskToStopAndWait(boundMs)) sink_->GiveUpWaiting();
    thread_.join();
    MutexLock hold(&pending_);
    lines_.clear();
    dropped_ = 0;
    statusDirty_ = false;
    stopping_ = false;
}

bool ConsoleWriter::AskToStopAndWait(int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(boundMs, 0));
    MutexLock hold(&pending_);
    stopping_ = true;
    wake_.SignalAll();
    while (running_) {
        if (!drained_.WaitUntil(&pending_, deadline)) break;
    }
    return !running_;
}

bool ConsoleWriter::WaitForWork() {
    MutexLock hold(&pending_);
    while (!stopping_ && lines_.empty() && dropped_ == 0 && !statusDirty_) wake_.Wait(&pending_);
    return !lines_.empty() || dropped_ != 0 || statusDirty_;
}

bool ConsoleWriter::Started() const {
    MutexLock hold(&pending_);
    return running_;
}

void ConsoleWriter::Line(std::string text) { Hand(Entry{std::move(text), {}, 0}); }

void ConsoleWriter::Picture(std::vector<std::string> lines, int rowsBelow, std::string instead) {
    Hand(Entry{std::move(instead), std::move(lines), rowsBelow});
}

void ConsoleWriter::Hand(Entry entry) {
    {
        MutexLock hold(&pending_);
        if (lines_.size() >= lineBound_) {
            ++dropped_;
            return;
        }
        lines_.push_back(std::move(entry));
    }
    Handed();
}

bool ConsoleWriter::HasStatusArea() { return sink_->CursorControl(); }

void ConsoleWriter::SetStatusRow(int row, std::string text) {
    if (PutStatus(row, {std::move(text), 1})) Handed();
}

void ConsoleWriter::SetStatusRows(int row, int rows, std::string text) {
    if (PutStatus(row, {std::move(text), rows > 0 ? rows : 1})) Handed();
}

bool ConsoleWriter::PutStatus(int row, StatusText text) {
    if (row < 0 || !HasStatusArea()) return false;
    MutexLock hold(&pending_);
    if (statusRows_.size() <= static_cast<size_t>(row)) statusRows_.resize(static_cast<size_t>(row) + 1);
    std::optional<StatusText>& slot = statusRows_[static_cast<size_t>(row)];
    if (slot == text) return false;  // already shown, or about to be
    slot = std::move(text);
    statusDirty_ = true;
    return true;
}

void ConsoleWriter::Handed() {
    {
        MutexLock hold(&pending_);
        if (running_) {
            wake_.Signal();
            return;
        }
    }
    MutexLock writing(&drain_);
    Drain();
}

bool ConsoleWriter::TakePending(Pending* out) {
    if (lines_.empty() && dropped_ == 0 && !statusDirty_) return false;
    out->lines.swap(lines_);
    out->dropped = std::exchange(dropped_, 0);
    if (statusDirty_) out->status = statusRows_;
    statusDirty_ = false;
    return true;
}

void ConsoleWriter::ThreadMain() {
    while (WaitForWork()) {
        MutexLock writing(&drain_);
        Drain();
    }
    {
        MutexLock hold(&pending_);
        running_ = false;
    }
    drained_.SignalAll();
}

void ConsoleWriter::Drain() {
    for (;;) {
        Pending taken;
        {
            MutexLock hold(&pending_);
            if (!TakePending(&taken)) return;
        }
        for (const Entry& entry : taken.lines) WriteEntry(entry);
        if (taken.dropped != 0) {
            char note[96];
            std::snprintf(note, sizeof note, "... %zu lines not shown (the console was not taking output)",
                          taken.dropped);
            WriteLine(note);
        }
        if (taken.status) DrawStatus(*taken.status);
    }
}

int ConsoleWriter::RowsTaken(const std::string& text, int columns) const {
    // Each piece between line feeds takes at least one row, and one more for every full width
    // it runs past (a terminal wraps only when a character follows the last column).
    int rows = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const size_t length =
            ColumnsTaken(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
        if (columns <= 0 || length == 0) {
            rows += 1;
        } else {
            const size_t width = static_cast<size_t>(columns);
            rows += static_cast<int>((length + width - 1) / width);
        }
        if (end == std::string::npos) return rows;
        start = end + 1;
    }
}

bool ConsoleWriter::Emit(const std::string& bytes) {
    if (gone_) return false;
    if (!sink_->Write(bytes)) gone_ = true;
    return !gone_;
}

void ConsoleWriter::WriteLine(const std::string& text) {
    if (gone_) return;
    const int columns = sink_->Columns();
    const int rows = RowsTaken(text, columns);
    // Below the status area the same rows are written again and again: clear what was there,
    // in every row this line takes and in the ones that lines written there before took beyond
    // it (the rest of a line that wrapped), so that nothing of them stays behind.
    if (areaTop_ >= 0 && sink_->CursorControl()) {
        const int top = cursorRow_;
        int end = std::max(top + rows, belowEnd_);
        const int screenRows = sink_->Rows();
        if (screenRows > 0) end = std::min(end, screenRows);
        for (int row = top + 1; row < end; ++row) {
            sink_->PlaceCursor(row);
            sink_->ClearToEndOfLine();
        }
        if (end > top + 1) sink_->PlaceCursor(top);
        sink_->ClearToEndOfLine();
        belowEnd_ = top + rows;
    }
    Emit(text + "\n");
    cursorRow_ += rows;
}

void ConsoleWriter::WriteEntry(const Entry& entry) {
    if (entry.picture.empty()) {
        WriteLine(entry.text);
    } else if (PictureFits(entry)) {
        for (const std::string& line : entry.picture) WriteLine(line);
    } else if (!entry.text.empty()) {
        WriteLine(entry.text);
    }
}

bool ConsoleWriter::PictureFits(const Entry& entry) {
    if (gone_ || areaTop_ >= 0 || !sink_->CursorControl()) return false;
    const int columns = sink_->Columns();
    const int rows = sink_->Rows();
    if (columns <= 0 || rows <= 0) return false;
    const int systemRow = sink_->CursorRow();
    int bottom = systemRow >= 0 ? systemRow : cursorRow_;
    for (const std::string& line : entry.picture) {
        if (ColumnsTaken(line) > static_cast<size_t>(columns)) return false;
        bottom += RowsTaken(line, columns);
    }
    return bottom + std::max(entry.rowsBelow, 0) <= rows;
}

namespace {

// A text cut into pieces of at most width characters (bytes; the status texts are ASCII but for
// the escaped system texts), broken at the last blank of a piece where it has one; at most rows
// pieces.
std::vector<std::string> Wrapped(const std::string& text, size_t width, int rows) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size() && static_cast<int>(pieces.size()) < rows) {
        size_t end = std::min(text.size(), start + width);
        if (end < text.size()) {
            const size_t blank = text.rfind(' ', end);
            if (blank != std::string::npos && blank > start) end = blank;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    }
    if (pieces.empty()) pieces.push_back(std::string());
    return pieces;
}

}  // namespace

void ConsoleWriter::DrawStatus(const std::vector<std::optional<StatusText>>& rows) {
    if (gone_ || !sink_->CursorControl()) return;
    if (areaTop_ < 0) {
        const int row = sink_->CursorRow();
        areaTop_ = std::max(FirstStatusRow, row >= 0 ? row : cursorRow_);
    }
    const int columns = sink_->Columns();
    sink_->HideCursor();
    int below = areaTop_;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i]) continue;
        // Never as wide as the console: a row that filled it would wrap and move the rows below.
        const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : std::string::npos;
        std::vector<std::string> pieces;
        if (rows[i]->rows > 1 && width != std::string::npos) {
            pieces = Wrapped(rows[i]->text, width, rows[i]->rows);
        } else {
            pieces.push_back(rows[i]->text.substr(0, width));
        }
        // Every row the text may take is drawn, the ones it leaves empty cleared.
        for (int piece = 0; piece < rows[i]->rows; ++piece) {
            const int row = areaTop_ + static_cast<int>(i) + piece;
            sink_->PlaceCursor(row);
            sink_->ClearToEndOfLine();
            if (!Emit((static_cast<size_t>(piece) < pieces.size() ? pieces[piece] : std::string()) + "\n")) return;
            below = std::max(below, row + 1);
        }
    }
    cursorRow_ = below;
}
