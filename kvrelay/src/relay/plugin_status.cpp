/*
 * Shows the reader's state in one of two ways, chosen at each call by HasStatusArea. With a status
 * area, rows are overwritten in place: row 0 for waiting or connected, row 1 for the count,
 * GameStatusRow for the game. Without one, the same calls write lines, and the remembered state,
 * count and time hold back repeats.
 */
#include "relay/plugin_status.h"

#include <cstdio>
#include <string>
#include <utility>

#include "console/console_output.h"
#include "console/console_writer.h"

namespace {

std::string CountText(int32_t framesSent) {
    char text[64];
    std::snprintf(text, sizeof text, "%d frames sent                    ", framesSent);
    return text;
}

// A row's text as a line of its own, where no status area keeps the rows: without the blanks that
// pad it over a longer earlier text in place, which a log (the journal) would only carry along.
std::string AsLine(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

PluginStatus::PluginStatus(ConsoleWriter& console, Quibs::Clock* clock)
    : console_(console), clock_(clock != nullptr ? *clock : Quibs::Clock::Steady()) {}

void PluginStatus::ShowWaiting(int32_t dots) {
    QUIBS_CHECK_THREAD(thread_);
    std::string text = "Waiting for ETS2";
    text.append(static_cast<size_t>(dots > 0 ? dots : 0), '.');
    text += "       ";
    if (console_.HasStatusArea()) {
        console_.SetStatusRow(0, std::move(text));
        return;
    }
    // The dots differ from poll to poll, so the state is compared and not the text; otherwise each
    // waiting poll would add a line.
    if (shown_ == State::Waiting) return;
    shown_ = State::Waiting;
    console_.Line(AsLine(std::move(text)));
}

void PluginStatus::ShowConnected(int32_t framesSent) {
    QUIBS_CHECK_THREAD(thread_);
    static const char kConnected[] = "Connected to ETS2 telemetry plugin";
    if (console_.HasStatusArea()) {
        console_.SetStatusRow(0, kConnected);
        console_.SetStatusRow(1, CountText(framesSent));
        return;
    }
    // Entering Connected writes the count at once. After that a count line needs both a changed
    // count and CountIntervalMs since the last one.
    const int64_t now = clock_.NowMilliseconds();
    if (shown_ != State::Connected) {
        shown_ = State::Connected;
        console_.Line(kConnected);
    } else if (framesSent == countShown_ || now - countShownAt_ < CountIntervalMs) {
        return;
    }
    countShown_ = framesSent;
    countShownAt_ = now;
    console_.Line(AsLine(CountText(framesSent)));
}

void PluginStatus::ShowGame(const GameStatus& game) {
    QUIBS_CHECK_THREAD(thread_);
    const bool known = game.state != GameState::kUnknown;
    if (console_.HasStatusArea()) {
        // The row stays untouched until a game is first known; from then on the unknown state is
        // drawn too, replacing the old text.
        if (known || gameRowDrawn_) {
            gameRowDrawn_ = true;
            console_.SetStatusRow(GameStatusRow, game.Text());
        }
        return;
    }
    // An unknown state is remembered though it writes no line, so a game that comes back unchanged
    // after it is written again.
    if (game.state == gameShown_ && game.game == gameShownGame_) return;
    gameShown_ = game.state;
    gameShownGame_ = game.game;
    if (known) console_.Line(game.Text());
}

void PluginStatus::ShowCount(int32_t framesSent) {
    QUIBS_CHECK_THREAD(thread_);
    if (console_.HasStatusArea()) {
        console_.SetStatusRow(1, CountText(framesSent));
        return;
    }
    // CountIntervalMs is not applied here, so a final count is not held back.
    if (shown_ != State::Connected || framesSent == countShown_) return;
    countShown_ = framesSent;
    countShownAt_ = clock_.NowMilliseconds();
    console_.Line(AsLine(CountText(framesSent)));
}
