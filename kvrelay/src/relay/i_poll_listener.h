#pragma once

class TelemetryRecord;
struct GameStatus;

// Told by the telemetry reader what each poll found, so that something besides the dashboards can
// show the block (the web front end). The reader calls it at the end of every poll, on the main
// thread, while the block's view is still mapped.
//
// Thread rule: called on the main thread only. An implementation must return quickly and never
// wait for another thread: the dashboards' frames go out on the same thread.
class IPollListener {
public:
    virtual ~IPollListener() = default;

    // record: the block as this poll saw it (valid only during the call), or null when the block
    // is not there (waiting for the game, or the view could not be made). game: what the game is
    // doing, as far as the block's header tells (GameState::kUnknown without it).
    virtual void OnPolled(const TelemetryRecord* record, const GameStatus& game) = 0;
};
