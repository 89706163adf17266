#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/console_sink.h"

namespace Quibs::Testing {

// A console sink the test controls: a screen of rows that the writes change as a terminal would
// (a line feed goes to column 0 of the next row; a character after the last column wraps to the
// next row), a record of every call, and a gate that makes writes wait until the test opens it or
// the writer gives up waiting.
//
// Safe to use from the writer's thread and the test's thread at once.
class ScreenSink : public ConsoleSink {
public:
    explicit ScreenSink(bool cursorControl = true, int columns = 80, int cursorRow = -1)
        : cursorControl_(cursorControl), columns_(columns), cursorRow_(cursorRow) {}

    bool CursorControl() override { return cursorControl_; }
    int Columns() override { return columns_; }
    int Rows() override {
        std::lock_guard<std::mutex> hold(mutex_);
        return rows_;
    }
    int CursorRow() override {
        std::lock_guard<std::mutex> hold(mutex_);
        return cursorRow_ >= 0 ? cursorRow_ : -1;
    }
    void HideCursor() override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++hides_;
        calls_.push_back("<hide>");
    }
    void PlaceCursor(int row) override {
        std::lock_guard<std::mutex> hold(mutex_);
        row_ = row;
        column_ = 0;
        calls_.push_back("<row " + std::to_string(row) + ">");
    }
    void ClearToEndOfLine() override {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string& text = screen_[row_];
        if (text.size() > static_cast<size_t>(column_)) text.resize(static_cast<size_t>(column_));
        calls_.push_back("<clear>");
    }
    bool Write(const std::string& bytes) override {
        std::unique_lock<std::mutex> hold(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_ || givenUp_; });
        --waiting_;
        if (givenUp_ && !open_) return false;
        if (failing_) return false;
        calls_.push_back(bytes);
        for (const char c : bytes) {
            if (c == '\n') {
                ++row_;
                column_ = 0;
                continue;
            }
            if (columns_ > 0 && column_ == columns_) {
                ++row_;
                column_ = 0;
            }
            std::string& text = screen_[row_];
            if (text.size() <= static_cast<size_t>(column_)) text.resize(static_cast<size_t>(column_) + 1, ' ');
            text[static_cast<size_t>(column_)] = c;
            ++column_;
        }
        return true;
    }
    void GiveUpWaiting() override {
        std::lock_guard<std::mutex> hold(mutex_);
        givenUp_ = true;
        changed_.notify_all();
    }

    // The gate: closed, writes wait (a paused console).
    void Close() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = false;
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // From now on every write fails, as on a closed standard output.
    void Fail() {
        std::lock_guard<std::mutex> hold(mutex_);
        failing_ = true;
    }
    // Waits (at most timeoutMs) until a write waits at the closed gate.
    bool WaitForWaitingWrite(int timeoutMs) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return waiting_ > 0; });
    }
    // The screen's height as the console reports it (0, as at first: unknown).
    void SetRows(int rows) {
        std::lock_guard<std::mutex> hold(mutex_);
        rows_ = rows;
    }
    // What the system reports as the cursor's row (-1: it cannot tell).
    void SetSystemCursorRow(int row) {
        std::lock_guard<std::mutex> hold(mutex_);
        cursorRow_ = row;
    }

    std::string Row(int row) const {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto found = screen_.find(row);
        return found == screen_.end() ? std::string() : found->second;
    }
    // Every call in order: the bytes written, and "<hide>", "<row N>", "<clear>".
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    // The bytes written, in order, without the cursor calls.
    std::string Written() const {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string all;
        for (const std::string& call : calls_) {
            if (call.empty() || call[0] != '<') all += call;
        }
        return all;
    }
    int Hides() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return hides_;
    }
    bool GivenUp() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return givenUp_;
    }

private:
    const bool cursorControl_;
    const int columns_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    int cursorRow_;
    int rows_ = 0;
    std::map<int, std::string> screen_;
    int row_ = 0;
    int column_ = 0;
    std::vector<std::string> calls_;
    int hides_ = 0;
    int waiting_ = 0;
    bool open_ = true;
    bool givenUp_ = false;
    bool failing_ = false;
};

}  // namespace Quibs::Testing
