#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game_library.h"
#include "game_sdk.h"

namespace Quibs::Testing {

// A stand-in for the truck game, written from the game's documented plugin rules, that loads a
// telemetry plugin and drives it as the game does:
//   - it loads the library and resolves the two entry points; init is called with the game's
//     newest telemetry version, then with each lower one while the plugin answers unsupported;
//   - registration is allowed only inside the game's calls (init, events, channels), never from a
//     channel callback nor for an event from that event's own callback (not_now), configuration
//     only inside init; already_registered, not_found for a channel the game lacks,
//     unsupported_type and invalid_parameter as the game answers them;
//   - after an init that succeeds, the configuration events follow at once; each frame then has
//     the configuration events that came up, paused or started, frame start, the channel
//     callbacks of the values that changed (none while paused) and frame end;
//   - an init that fails and a shutdown drop the plugin's registrations.
// Every call the plugin makes into the game is checked against those rules and against the
// game's one thread; what it breaks is listed in Violations().
//
// One game at a time in a process (the game's functions carry no context). Not thread-safe: the
// game's one thread drives it.
class StandInGame {
public:
    struct Settings {
        std::string gameId = "eut2";
        std::string gameName = "Euro Truck Simulator 2";
        uint32_t gameVersion = GameSdk::MakeVersion(1, 18);
        uint32_t newestApi = GameSdk::kTelemetryApi_1_01;
        // Channels this game does not have (an older game).
        std::vector<std::string> missingChannels;
    };

    struct LogLine {
        int32_t type;
        std::string text;
    };

    // A channel the plugin registered: its name, index and the type it asked for.
    struct Registered {
        std::string name;
        uint32_t index;
        uint32_t type;
    };

    // A channel's position in the game's catalogue, for setting it without a lookup.
    using ChannelId = size_t;

    StandInGame() : StandInGame(Settings()) {}
    explicit StandInGame(Settings settings);
    ~StandInGame();
    StandInGame(const StandInGame&) = delete;
    StandInGame& operator=(const StandInGame&) = delete;

    // Loads the plugin library. False with the reason in *error.
    bool Load(const std::string& path, std::string* error);
    // Shuts the plugin down when it runs, then unloads the library.
    void Unload();

    // The game's init (see above): the last answer of the plugin.
    int32_t Init();
    // The game's shutdown, when the plugin runs.
    void Shutdown();
    bool Running() const { return running_; }
    // The API versions init was called with, in order, since the last Init.
    const std::vector<uint32_t>& OfferedVersions() const { return offered_; }

    // The world, as the next frame shows it. A channel set to the value it holds is no change.
    std::optional<ChannelId> Find(const std::string& channel) const;
    void SetFloat(ChannelId channel, float value);
    void SetBool(ChannelId channel, bool value);
    void SetS32(ChannelId channel, int32_t value);
    // The type the game has the channel in.
    uint32_t TypeOf(ChannelId channel) const { return channels_[channel].type; }
    void SetFloat(const std::string& channel, float value);
    void SetBool(const std::string& channel, bool value);
    void SetS32(const std::string& channel, int32_t value);

    // A truck with this fuel capacity in litres (a truck configuration with attributes), or no
    // truck (an empty truck configuration): sent at the next frame, or right after init.
    void SetTruck(float fuelCapacity);
    void RemoveTruck();
    // The game leaves or enters its pause: said at the next frame. The game starts paused.
    void Start();
    void Pause();

    // One frame, as described above.
    void Frame();

    const std::vector<LogLine>& Log() const { return log_; }
    const std::vector<std::string>& Violations() const { return violations_; }
    std::vector<Registered> RegisteredChannels() const;
    bool HasEvent(uint32_t event) const;
    // Channel callbacks made since the plugin was loaded.
    uint64_t ChannelCalls() const { return channelCalls_; }

private:
    struct ChannelState {
        std::string name;
        uint32_t type;
        bool present;  // this game has the channel
        GameSdk::Value value;
        uint64_t version = 1;  // advances at every change
    };
    struct ChannelRegistration {
        ChannelId channel;
        uint32_t index;
        uint32_t type;
        uint32_t flags;
        GameSdk::ChannelCallback callback;
        void* context;
        uint64_t delivered = 0;  // the value version last delivered
    };
    struct EventRegistration {
        GameSdk::EventCallback callback = nullptr;
        void* context = nullptr;
    };

    // The game's functions the plugin calls.
    static void LogFn(int32_t type, const char* message);
    static int32_t RegisterForEventFn(uint32_t event, GameSdk::EventCallback callback, void* context);
    static int32_t UnregisterFromEventFn(uint32_t event);
    static int32_t RegisterForChannelFn(const char* name, uint32_t index, uint32_t type, uint32_t flags,
                                        GameSdk::ChannelCallback callback, void* context);
    static int32_t UnregisterFromChannelFn(const char* name, uint32_t index, uint32_t type);

    // Whether a call of the plugin's into the game is allowed now; records a violation if not.
    bool CallAllowed(const char* function);
    void Violation(std::string what);
    void DropRegistrations();
    void SendEvent(uint32_t event, const void* info);
    void SendConfiguration(bool truck);
    void Change(const std::string& channel, uint32_t type, const GameSdk::Value& value);
    // The value of a channel in the type asked for; false when the channel cannot give it.
    static bool Deliverable(uint32_t native, uint32_t asked);
    static GameSdk::Value Converted(const GameSdk::Value& value, uint32_t asked);

    const Settings settings_;
    const std::thread::id thread_;
    GameLibrary library_;
    GameSdk::InitFunction init_ = nullptr;
    GameSdk::ShutdownFunction shutdown_ = nullptr;

    std::vector<ChannelState> channels_;
    std::vector<ChannelRegistration> channelRegistrations_;
    EventRegistration events_[8];
    std::vector<LogLine> log_;
    std::vector<std::string> violations_;
    std::vector<uint32_t> offered_;

    bool running_ = false;
    bool paused_ = true;
    bool truck_ = false;
    float fuelCapacity_ = 0.0f;
    std::vector<bool> pendingConfigurations_;  // the truck configurations to send, in order
    bool pendingStart_ = false;
    bool pendingPause_ = false;
    uint64_t frames_ = 0;
    uint64_t channelCalls_ = 0;

    // What the plugin is inside of: calls into the plugin nest these.
    int depth_ = 0;
    bool inInit_ = false;
    bool inChannel_ = false;
    uint32_t inEvent_ = GameSdk::kEventInvalid;
};

}  // namespace Quibs::Testing
