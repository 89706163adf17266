#pragma once

#include <cstddef>
#include <cstdint>

#include "game_log.h"

// The telemetry block as the game's plugin holds it in shared memory, where the relay reads it:
//   Linux:   the POSIX shared-memory object "/KVETS2_PLUGIN" (/dev/shm/KVETS2_PLUGIN), mode 0644;
//   Windows: the named file mapping "KVETS2_PLUGIN"; under Wine or Proton also the same bytes in
//            a file mapping over Z:\dev\shm\KVETS2_PLUGIN, which is the Linux object above, so that
//            a Linux relay on the same computer reads a game that runs under Proton.
//
// Open makes the block or takes over one that a game which ended without its shutdown left
// behind (made 253 bytes if it is shorter, its old contents the caller's to overwrite); a block
// that another running game's plugin writes is left alone, and Open fails. Only one writer holds
// a block at a time: a lock that the system drops when the process ends, however it ends.
//
// Open and Close call the system and log to the game: call them only from the game's init and
// shutdown. Views() is plain memory: writing it calls nothing.
//
// Not thread-safe: one owner, on the game's main thread.
class SharedBlock {
public:
    static constexpr int kMaxViews = 2;

    constexpr SharedBlock() = default;

    // Makes or takes over the block and maps it read-write. False when the block cannot be had,
    // with one error line in the game's log that names the reason; nothing is then left behind
    // (a block made here is removed again). A Linux copy that cannot be made under Wine is one
    // warning line, and the Windows block alone is kept.
    bool Open(const GameLog& log);

    // Unmaps the views, closes the block and removes it: the name goes (Linux: unlinked, where it
    // still names this block; Windows: closed, and the Linux copy's file deleted). Nothing when
    // not open.
    void Close();

    // The mapped blocks, TelemetryRecord::Size bytes each; the first is the one the relay on this
    // system reads.
    uint8_t* const* Views() const { return views_; }
    int ViewCount() const { return viewCount_; }

    // Whether a second view, the Linux copy under Wine, is kept.
    bool HasLinuxCopy() const { return viewCount_ > 1; }

private:
    // What the system gave for the block: descriptors on Linux, handles on Windows, each kept as a
    // pointer-sized number so that this header names no system type. Unused entries hold kNone.
    static constexpr intptr_t kNone = -1;
    enum Slot { kObject, kLock, kCopyFile, kCopyMapping, kInThisProcess, kSlotCount };

    uint8_t* views_[kMaxViews] = {};
    int viewCount_ = 0;
    intptr_t handles_[kSlotCount] = {kNone, kNone, kNone, kNone, kNone};
};
