#include "relay/ets2_plugin_reader.h"

#include "console/console_output.h"
#include "core/timing.h"
#include "telemetry/encode_frames.h"
#include "relay/i_connection.h"
#include "io/log_message.h"
#include "platform/stop_request.h"
#include "telemetry/telemetry_record.h"

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "telemetry/plugin_header.h"

namespace {

constexpr uint32_t kConnectedPauseMs = 50;
constexpr uint32_t kWaitingPauseMs = 1000;

// The poll's pause, which a stop request ends within a slice: the relay's loop then ends without
// first sitting out the rest of a one-second wait for the game. The request is only looked at
// (no descriptor is taken for waiting on it, which a relay at its descriptor limit cannot spare).
constexpr uint32_t kPauseSliceMs = 50;

void Pause(uint32_t ms) {
    for (uint32_t slept = 0; slept < ms && !Quibs::Platform::StopRequest::Requested(); slept += kPauseSliceMs) {
        Quibs::SleepMilliseconds(ms - slept < kPauseSliceMs ? ms - slept : kPauseSliceMs);
    }
}

}  // namespace

ETS2PluginReader::ETS2PluginReader(IConnection* connection, std::string blockName, ConsoleWriter* console,
                                   std::function<int64_t()> nowMs)
    : IParser(connection),
      blockName_(std::move(blockName)),
      status_(console != nullptr ? *console : ProcessConsole()),
      nowMs_(nowMs ? std::move(nowMs)
                   : std::function<int64_t()>([] { return static_cast<int64_t>(Quibs::NowMilliseconds()); })) {
    ResetSentFrames();
}

ETS2PluginReader::~ETS2PluginReader() { QUIBS_CHECK_THREAD(mainThread_); }

void ETS2PluginReader::Begin() { QUIBS_CHECK_THREAD(mainThread_); }

bool ETS2PluginReader::Parse(const uint8_t*, int32_t) {
    QUIBS_CHECK_THREAD(mainThread_);
    return true;
}

void ETS2PluginReader::OnClientAnnounced() {
    QUIBS_CHECK_THREAD(mainThread_);
    sendAll_ = true;
}

void ETS2PluginReader::OnLastClientGone() {
    QUIBS_CHECK_THREAD(mainThread_);
    if (block_ != nullptr) {
        status_.ShowCount(framesSent_);
    }
}

void ETS2PluginReader::ResetSentFrames() {
    QUIBS_CHECK_THREAD(mainThread_);
    sentFrames_.clear();
    for (uint32_t id : FrameIds) {
        sentFrames_.push_back(DashboardFrame::WithId(id));
    }
}

void ETS2PluginReader::Poll() {
    QUIBS_CHECK_THREAD(mainThread_);
    // Advances on every poll: 1 (start), 2, 3, 4, 5, 6, 0, 1, ...
    const int32_t previous = animation_;
    animation_ = previous > 5 ? 0 : previous + 1;

    if (block_ == nullptr) {
        Quibs::Platform::SharedMemory::OpenFailure failure;
        block_ = Quibs::Platform::SharedMemory::OpenReadOnly(blockName_.c_str(), &failure);
        NoteOpenFailure(failure);
    }

    if (block_ != nullptr) {
        const std::optional<Quibs::Platform::SharedMemory::View> view = block_->MapView(TelemetryRecord::Size);
        NoteBlockReadable(view.has_value());
        if (view) {
            status_.ShowConnected(framesSent_);  // the count before this poll's sends
            const GameStatus& game = WatchGame(view->Data());
            const TelemetryRecord record(view->Data());
            if (record.IsReady()) {
                SendChangedFrames(view->Data());
            }
            if (pollListener_ != nullptr) {
                pollListener_->OnPolled(&record, game);
            }
        } else {
            block_.reset();  // the next poll opens the block afresh
            const GameStatus& game = WatchGame(nullptr);
            if (pollListener_ != nullptr) {
                pollListener_->OnPolled(nullptr, game);
            }
        }
        Pause(kConnectedPauseMs);
        return;
    }

    NoteBlockReadable(false);
    const GameStatus& game = WatchGame(nullptr);
    if (pollListener_ != nullptr) {
        pollListener_->OnPolled(nullptr, game);
    }
    Pause(kWaitingPauseMs);
    status_.ShowWaiting(animation_);
}

void ETS2PluginReader::NoteBlockReadable(bool readable) {
    if (readable == blockReadable_) {
        return;
    }
    blockReadable_ = readable;
    Quibs::WideString name;
    name.AssignUtf8(blockName_.c_str(), static_cast<int32_t>(blockName_.size()));
    if (readable) {
        QUIBS_LOG(Quibs::LogLevel::Info, u"Telemetry block %s found: the game's plugin is running", name);
    } else {
        QUIBS_LOG(Quibs::LogLevel::Warning, u"Telemetry block %s lost: waiting for the game's plugin", name);
    }
}

void ETS2PluginReader::NoteOpenFailure(const Quibs::Platform::SharedMemory::OpenFailure& failure) {
    using OpenError = Quibs::Platform::SharedMemory::OpenError;
    const bool quiet = failure.error == OpenError::None || failure.error == OpenError::Missing;
    if (quiet) {
        openFailure_ = Quibs::Platform::SharedMemory::OpenFailure();
        return;
    }
    if (failure.error == openFailure_.error && failure.reason == openFailure_.reason) return;
    openFailure_ = failure;
    QUIBS_LOG(Quibs::LogLevel::Warning, u"the telemetry block %s cannot be opened: %s",
              Quibs::WideString().AssignUtf8(blockName_.c_str()),
              Quibs::WideString().AssignUtf8(failure.reason.c_str()));
}

const GameStatus& ETS2PluginReader::WatchGame(const uint8_t* view) {
    const GameState before = gameWatch_.Status().state;
    const PluginHeader::Game beforeGame = gameWatch_.Status().game;
    const GameStatus& game = gameWatch_.Observe(view, nowMs_());
    status_.ShowGame(game);
    if (game.state == before && game.game == beforeGame) return game;
    const Quibs::WideString text = Quibs::WideString().AssignUtf8(game.Text().c_str());
    switch (game.state) {
        case GameState::kUnknown:
            QUIBS_LOG(Quibs::LogLevel::Info, u"the block no longer says what the game is doing");
            break;
        case GameState::kNotUpdating:
            QUIBS_LOG(Quibs::LogLevel::Warning,
                      u"%s: its frames stopped while it was not paused (closed without unloading the plugin, "
                      u"crashed or frozen)",
                      Quibs::WideString().AssignUtf8(GameStatus::GameName(game.game)));
            break;
        default:
            QUIBS_LOG(Quibs::LogLevel::Info, u"%s (plugin %s)", text,
                      Quibs::WideString().AssignUtf8(game.pluginVersion.c_str()));
            break;
    }
    return game;
}

void ETS2PluginReader::SendChangedFrames(const uint8_t* view) {
    std::optional<std::array<DashboardFrame, FrameCount>> whole;
    if (!PluginHeader::IsPresent(view)) {
        whole = EncodeFrames(TelemetryRecord(view));
    } else {
        // The relay's own plugin: only a sample it was not writing. The fences keep the reads of
        // the counter on either side of the encoding's reads.
        for (int attempt = 0; attempt < ReadAttempts && !whole; ++attempt) {
            if (attempt > 0) std::this_thread::yield();
            const uint32_t before = PluginHeader::ReadCounter(view);
            if (before % 2 != 0) continue;
            std::atomic_thread_fence(std::memory_order_acquire);
            const auto frames = EncodeFrames(TelemetryRecord(view));
            std::atomic_thread_fence(std::memory_order_acquire);
            if (PluginHeader::ReadCounter(view) == before) whole = frames;
        }
        if (!whole) return;  // the next poll reads it again
    }
    const auto& frames = *whole;
    const bool all = sendAll_;
    sendAll_ = false;
    for (size_t i = 0; i < sentFrames_.size() && i < frames.size(); ++i) {
        if (!all && frames[i] == sentFrames_[i]) continue;
        // The copy is kept whether or not a dashboard took the frame: a dashboard announced later
        // gets every frame anyway (sendAll_).
        sentFrames_[i] = frames[i];
        if (connection()->Send(sentFrames_[i].Bytes(), static_cast<int32_t>(DashboardFrame::Size))) {
            // Only frames that reached a dashboard count: the web front end has the reader poll
            // with no dashboard connected, and "frames sent" must not grow then.
            framesSent_ = static_cast<int32_t>(static_cast<uint32_t>(framesSent_) + 1u);
        }
    }
}
