#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/thread_checker.h"
#include "platform/thread_annotations.h"
#include "telemetry/game_status.h"

class ConsoleWriter;

// The first rows of the console's status area, which tell whether the game's plugin is there:
//   row 0: "Connected to ETS2 telemetry plugin", or "Waiting for ETS2" with 0 to 6 dots and
//          7 blanks;
//   row 1: the frames-sent line, "%d frames sent" and 20 blanks (left as it was while waiting);
//   GameStatusRow (console_output.h): what the game is doing ("Euro Truck Simulator 2: paused"),
//          where the block carries the relay's own plugin's header; the row stays empty (is
//          cleared) while it does not, and is never drawn for a block that never had it.
//
// Where the console keeps a status area these rows are rewritten in place at every poll (the
// writer shows only the newest state). Without one (a pipe, a file, a dumb terminal) each row
// would otherwise be a new line at every poll, twenty a second; there a line, without the blanks
// that pad the row, is printed only
// when the state changes (waiting, connected: its row 0 line, and with connected the count), and
// the count on its own at most once every CountIntervalMs, when it has changed; the game's line
// when the game's state changes (not when only its seconds of not updating grow).
//
// Thread rule: one thread (the reader's, the main thread): the one that constructs it, which its
// members check where thread checks are on (core/thread_checker.h).
class PluginStatus {
public:
    static constexpr int64_t CountIntervalMs = 60000;

    // console: where the rows go; clock: what the count's interval is measured on (null: the
    // steady clock). Neither is owned; both must outlive this.
    explicit PluginStatus(ConsoleWriter& console, Quibs::Clock* clock = nullptr);

    void ShowWaiting(int32_t dots);
    void ShowConnected(int32_t framesSent);
    void ShowGame(const GameStatus& game);
    // The frames-sent row brought up to this count now; without a status area a line when the
    // count differs from the one last printed, whatever the interval.
    void ShowCount(int32_t framesSent);

private:
    enum class State { None, Waiting, Connected };

    [[no_unique_address]] Quibs::ThreadChecker thread_;  // the one thread (see the thread rule)
    ConsoleWriter& console_;
    Quibs::Clock& clock_;
    // The state below is the one thread's.
    State shown_ QUIBS_GUARDED_BY(thread_) = State::None;  // the state last printed as a line (no status area)
    int32_t countShown_ QUIBS_GUARDED_BY(thread_) = 0;     // the count last printed as a line
    int64_t countShownAt_ QUIBS_GUARDED_BY(thread_) = 0;   // when it was printed
    bool gameRowDrawn_ QUIBS_GUARDED_BY(thread_) = false;  // the game's row has been given a text
    GameState gameShown_ QUIBS_GUARDED_BY(thread_) = GameState::kUnknown;  // the game's state last printed as a line
    PluginHeader::Game gameShownGame_ QUIBS_GUARDED_BY(thread_) = PluginHeader::kUnknownGame;
};
