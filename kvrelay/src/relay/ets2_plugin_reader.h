#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_checker.h"
#include "platform/thread_annotations.h"
#include "telemetry/dashboard_frame.h"
#include "telemetry/game_watch.h"
#include "relay/i_parser.h"
#include "relay/i_poll_listener.h"
#include "platform/shared_memory.h"
#include "telemetry/telemetry_record.h"
#include "relay/plugin_status.h"

class ConsoleWriter;

// The relay's parser: reads the telemetry block that the game's plugin publishes, sends every
// dashboard frame whose content changed to the connection, keeps the console's status area up to
// date and paces the relay.
//
// States, decided at every poll:
//   Waiting   (no block held): the poll tries to open the block; when that fails it pauses
//             1000 ms and shows "Waiting for ETS2" with 0 to 6 dots.
//   Connected (block held): the poll takes a view of the block's 253 bytes, shows the connected
//             line and the frames-sent count (frames that reached a dashboard, as it stood before
//             this poll's sends), encodes and
//             sends the changed frames while the ready flag is set, and
//             pauses 50 ms. A view that cannot be made (the block is too small, was removed or
//             replaced) closes the block: Waiting from the next poll on, which opens it afresh.
//
// What is shown, and where, is PluginStatus's: the first rows of the console's status area, or
// lines on state changes where the console has no status area. Showing never waits for the
// console.
//
// The sent copies (one per frame id) are shared by all clients and persist across both states;
// only ResetSentFrames puts them back to their start values. When a client is announced, the
// next poll that sends (ready flag set) sends all six current frames, whether they changed or
// not: a dashboard that has just joined learns every value, zero ones included.
//
// A block that is there but cannot be opened (the relay may not read it, or something that is
// not a shared-memory object has its name) reads as Waiting too; its reason is logged once each
// time it changes, so the log says why the wait goes on without a line on every poll.
//
// A block that carries the relay's own plugin's header (plugin_header.h) also tells what the game
// is doing (GameWatch): shown in the status area's game row, logged at every change, and handed
// to the poll listener. Such a block is never encoded while the plugin is copying a frame into
// it: a frame counter that is odd, or that changed while the frames were being made, means the
// sample is read again, at most ReadAttempts times; then it is left to the next poll.
//
// Thread rule: all operations on the main thread, the one that runs the connection's loop and
// constructs the reader; they check it where thread checks are on (core/thread_checker.h). The
// reader has no lock.
class ETS2PluginReader : public IParser {
public:
    // connection: where changed frames are sent; not owned, must outlive the reader.
    // blockName: the shared-memory name of the plugin's block.
    // console: where the status goes; the process's console (ProcessConsole) when null. Not
    // owned, must outlive the reader.
    // nowMs: a steady clock in milliseconds, for how long the game's frames have stood still (the
    // engine's by default).
    explicit ETS2PluginReader(IConnection* connection, std::string blockName = TelemetryRecord::BlockName,
                              ConsoleWriter* console = nullptr, std::function<int64_t()> nowMs = {});

    // Reads of a sample the plugin was writing, per poll, before the poll leaves it.
    static constexpr int ReadAttempts = 4;
    ~ETS2PluginReader() override;

    void Begin() override;
    // Received bytes are discarded; never ends the loop.
    bool Parse(const uint8_t* data, int32_t length) override;
    void Poll() override;
    // A dashboard has joined: the next poll with the ready flag set sends all six current frames
    // to every client, the newcomer included, also those that did not change (a frame whose data
    // bytes are all zero would otherwise never reach it).
    void OnClientAnnounced() override;
    // The last dashboard has left: no poll comes to show the count of the last poll's sends, so
    // the frames-sent line is brought up to the true count now (when the block is held).
    void OnLastClientGone() override;

    // Puts every sent copy back to its start value (preamble, frame id, zero data), so that the
    // next poll with the ready flag set sends every frame that differs from it: at least frames
    // 4057 and 4060, whose constants are never zero. For a dashboard that has just joined, which
    // otherwise would receive nothing until the telemetry changes.
    void ResetSentFrames();

    // Frames that reached at least one dashboard so far (the connection's Send reported bytes
    // taken); a frame sent while no dashboard takes it is not counted.
    int32_t FramesSent() const {
        QUIBS_CHECK_THREAD(mainThread_);
        return framesSent_;
    }
    // True while the block is held (the Connected state).
    bool HoldsBlock() const {
        QUIBS_CHECK_THREAD(mainThread_);
        return block_ != nullptr;
    }

    // Told at the end of every poll what the poll saw (the web front end); null for none. Not
    // owned; must outlive the reader or be removed first.
    void SetPollListener(IPollListener* listener) {
        QUIBS_CHECK_THREAD(mainThread_);
        pollListener_ = listener;
    }

private:
    void SendChangedFrames(const uint8_t* view) QUIBS_REQUIRES(mainThread_);
    // What the game is doing now, from the block's bytes (null: no block): watched, shown, logged.
    const GameStatus& WatchGame(const uint8_t* view) QUIBS_REQUIRES(mainThread_);
    // Logs, once per change, that the block became readable (found) or stopped being readable
    // (lost). A block that opens but cannot be read counts as not found.
    void NoteBlockReadable(bool readable) QUIBS_REQUIRES(mainThread_);
    // Logs why the block could not be opened when the reason differs from the last one logged.
    void NoteOpenFailure(const Quibs::Platform::SharedMemory::OpenFailure& failure) QUIBS_REQUIRES(mainThread_);

    [[no_unique_address]] Quibs::ThreadChecker mainThread_;  // see the thread rule
    const std::string blockName_;
    // The state below is the main thread's (the thread rule).
    std::unique_ptr<Quibs::Platform::SharedMemory> block_ QUIBS_GUARDED_BY(mainThread_);  // null while Waiting
    std::vector<DashboardFrame> sentFrames_ QUIBS_GUARDED_BY(mainThread_);  // as last sent, in frame-id order
    int32_t animation_ QUIBS_GUARDED_BY(mainThread_) = 1;                   // dots of the waiting line; cycles 0 to 6
    int32_t framesSent_ QUIBS_GUARDED_BY(mainThread_) = 0;  // frames a dashboard took; wraps past the largest int32
    PluginStatus status_;                                   // the status rows (its own thread rule)
    const std::function<int64_t()> nowMs_;
    GameWatch gameWatch_ QUIBS_GUARDED_BY(mainThread_);  // the game, from the block's header
    bool blockReadable_ QUIBS_GUARDED_BY(mainThread_) =
        false;                                            // the last poll mapped a view of the block (for the log)
    bool sendAll_ QUIBS_GUARDED_BY(mainThread_) = false;  // a client was announced: the next send sends every frame
    // Why the last attempt to open the block failed, as logged; None after a success or while
    // the block is merely missing (the usual wait, which is not logged).
    Quibs::Platform::SharedMemory::OpenFailure openFailure_ QUIBS_GUARDED_BY(mainThread_);
    IPollListener* pollListener_ QUIBS_GUARDED_BY(mainThread_) = nullptr;
};
