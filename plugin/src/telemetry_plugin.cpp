/*
 * Carries the game's values into the shared block. Init checks the caller, opens the block,
 * publishes a not-ready image and registers callbacks; the static callbacks then find their object
 * through the context pointer. Channel values and events change only the image and a few state
 * flags, and each frame end publishes them together. serving_ gates the callbacks, so they do
 * nothing before Init has the events registered or after Shutdown.
 */
#include "telemetry_plugin.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kvrelay_version.h"

namespace {

struct ServedGame {
    const char* id;
    PluginHeader::Game game;
};
// Ids are compared whole and with case; an id that matches no entry leaves header.game unset, and
// Init refuses the game.
constexpr ServedGame kServedGames[] = {{GameSdk::kGameIdEts2, PluginHeader::kEts2},
                                       {GameSdk::kGameIdAts, PluginHeader::kAts}};

// The newest telemetry version of the games that this plugin was written against (both games
// are at 1.x): a game that reports a newer major version is served all the same.
constexpr uint32_t kKnownGameMajor = 1;

// A fuel capacity that arrives as a double, within the single range.
float ToSingle(double value) {
    // Converting a double beyond the range of float is undefined in C++, so 1e39 becomes infinity
    // here and -1e39 negative infinity. A NaN fails the comparison and passes through the cast as
    // NaN.
    if (std::fabs(value) > std::numeric_limits<float>::max()) {
        return std::signbit(value) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

}  // namespace

int32_t TelemetryPlugin::Init(uint32_t version, const GameSdk::InitParams* params) {
    if (serving_) {
        Shutdown();
    }
    // Only the versions whose parameters this plugin knows; the game then offers the next lower.
    if (version != GameSdk::kTelemetryApi_1_01 && version != GameSdk::kTelemetryApi_1_00) {
        return GameSdk::kUnsupported;
    }
    if (params == nullptr) {
        return GameSdk::kInvalidParameter;
    }
    // Set before the first message can be written. Each failing exit below puts an empty GameLog
    // back, so the game's log function is not kept after a refused init.
    log_ = GameLog(params->log);
    // A null id becomes empty text, so that strcmp and the %s of the messages get a valid pointer;
    // a missing name falls back to the id.
    const char* gameId = params->gameId != nullptr ? params->gameId : "";
    const char* gameName = params->gameName != nullptr ? params->gameName : gameId;
    PluginHeader header;
    for (const ServedGame& served : kServedGames) {
        if (std::strcmp(gameId, served.id) == 0) {
            header.game = served.game;
        }
    }
    if (header.game == PluginHeader::kUnknownGame) {
        // The game offers each lower version in turn: said once, at the lowest.
        if (version == GameSdk::kTelemetryApi_1_00) {
            log_.Warning("not loaded: this plugin serves the games %s and %s, not '%s' (%s)", GameSdk::kGameIdEts2,
                         GameSdk::kGameIdAts, gameId, gameName);
        }
        log_ = GameLog();
        return GameSdk::kUnsupported;
    }
    // Checked before the block is opened, so that this exit has nothing to undo.
    if (params->registerForEvent == nullptr || params->registerForChannel == nullptr) {
        log_.Error("not loaded: the game gave no registration functions");
        log_ = GameLog();
        return GameSdk::kGenericError;
    }

    if (!block_.Open(log_)) {
        log_ = GameLog();
        return GameSdk::kGenericError;
    }
    header.versionMajor = KVRELAY_VERSION_MAJOR;
    header.versionMinor = KVRELAY_VERSION_MINOR;
    header.versionPatch = KVRELAY_VERSION_PATCH;
    // The object outlives a session, so what an earlier one left in these flags is reset; Flags()
    // then yields paused without a truck.
    started_ = false;
    paused_ = true;
    truck_ = false;
    image_.Reset(header);
    image_.SetFlags(Flags());
    // A block taken over from a game that ended without its shutdown may say ready: from now on
    // it says what this game says.
    image_.Publish(block_.Views(), block_.ViewCount());

    if (!RegisterEvents(*params)) {
        // The game drops the registrations of an init that fails.
        block_.Close();
        log_ = GameLog();
        return GameSdk::kGenericError;
    }
    // Set after the events and before the channels: an event that arrives while registration can
    // still fail is ignored, while a channel value delivered during its own registration is kept.
    serving_ = true;
    const uint32_t gameVersion = params->gameVersion;
    // Minor versions are padded to two digits: major 1 and minor 5 print as 1.05. The last two
    // arguments together form the path of the Linux copy, or nothing.
    log_.Message("%s serving %s (game id %s, telemetry %u.%02u) in the block %s%s%s", KVRELAY_VERSION, gameName, gameId,
                 GameSdk::VersionMajor(gameVersion), GameSdk::VersionMinor(gameVersion), TelemetryRecord::BlockName,
                 block_.HasLinuxCopy() ? ", and for a Linux relay in /dev/shm/" : "",
                 block_.HasLinuxCopy() ? TelemetryRecord::BlockName : "");
    if (GameSdk::VersionMajor(gameVersion) > kKnownGameMajor) {
        log_.Warning(
            "this game's telemetry %u.%02u is newer than the plugin knows: it is served with the channels "
            "it has",
            GameSdk::VersionMajor(gameVersion), GameSdk::VersionMinor(gameVersion));
    }
    RegisterChannels(*params);
    return GameSdk::kOk;
}

bool TelemetryPlugin::RegisterEvents(const GameSdk::InitParams& params) {
    struct Wanted {
        GameSdk::EventId id;
        const char* name;
    };
    static constexpr Wanted kEvents[] = {{GameSdk::kEventConfiguration, "configuration"},
                                         {GameSdk::kEventStarted, "started"},
                                         {GameSdk::kEventPaused, "paused"},
                                         {GameSdk::kEventFrameStart, "frame start"},
                                         {GameSdk::kEventFrameEnd, "frame end"}};
    for (const Wanted& event : kEvents) {
        // One refusal fails the whole init, unlike a missing channel, which costs only its field.
        const int32_t result = params.registerForEvent(event.id, &TelemetryPlugin::OnEvent, this);
        if (result != GameSdk::kOk) {
            log_.Error("not loaded: the game refused the event %s (result %d)", event.name, static_cast<int>(result));
            return false;
        }
    }
    return true;
}

void TelemetryPlugin::RegisterChannels(const GameSdk::InitParams& params) {
    for (size_t i = 0; i < kChannels.size(); ++i) {
        const Channel& channel = kChannels[i];
        // The game keeps the address of this entry as the callback's context, so bindings_ must
        // stay in place while channels are registered, and the entry is filled before the game is
        // asked.
        bindings_[i] = {this, &channel};
        auto ask = [&](const char* name) {
            return params.registerForChannel(name, GameSdk::kNoIndex, channel.type, GameSdk::kChannelFlagNone,
                                             &TelemetryPlugin::OnChannel, &bindings_[i]);
        };
        const char* asked = channel.name;
        int32_t result = ask(asked);
        // Only a channel that is not found is replaced; any other refusal goes straight to the
        // warning below. The fallback is asked with the same type and binding, so its values reach
        // the same field.
        if (result == GameSdk::kNotFound && channel.fallback != nullptr) {
            log_.Warning("this game has no channel %s: %s comes from %s", channel.name, channel.field,
                         channel.fallback);
            asked = channel.fallback;
            result = ask(asked);
        }
        if (result == GameSdk::kNotFound) {
            log_.Warning("this game has no channel %s: %s stays 0", asked, channel.field);
        } else if (result != GameSdk::kOk) {
            log_.Warning("the game refused the channel %s (result %d): %s stays 0", asked, static_cast<int>(result),
                         channel.field);
        }
    }
}

void TelemetryPlugin::Shutdown() {
    if (!serving_) {
        return;
    }
    // Lowered first, so a late callback changes nothing. The final image must be published before
    // Close, which unmaps the views; a reader that still has the block mapped then sees ready down
    // and no truck.
    serving_ = false;
    image_.SetReady(false);
    image_.SetFlags(Flags() & ~PluginHeader::kTruckPresent);
    image_.Publish(block_.Views(), block_.ViewCount());
    block_.Close();
    log_ = GameLog();
}

uint8_t TelemetryPlugin::Flags() const {
    return static_cast<uint8_t>((paused_ ? PluginHeader::kPaused : 0) | (truck_ ? PluginHeader::kTruckPresent : 0));
}

void TelemetryPlugin::Configure(const GameSdk::ConfigurationInfo& info) {
    // The null test comes first, so the comparison gets a real id. Configurations other than the
    // truck's are ignored.
    if (info.id == nullptr || kTruckConfiguration != info.id) {
        return;
    }
    // The list ends at an entry with a null name, so a list whose first entry is that end means no
    // truck. The change reaches the block at the next frame end.
    truck_ = info.attributes != nullptr && info.attributes[0].name != nullptr;
    if (!truck_) {
        return;
    }
    for (const GameSdk::NamedValue* attribute = info.attributes; attribute->name != nullptr; ++attribute) {
        if (kFuelCapacityAttribute != attribute->name) {
            continue;
        }
        // A capacity of any other type is skipped and the image keeps the earlier one.
        if (attribute->value.type == GameSdk::kTypeFloat) {
            image_.SetFuelCapacity(attribute->value.floatValue);
        } else if (attribute->value.type == GameSdk::kTypeDouble) {
            image_.SetFuelCapacity(ToSingle(attribute->value.doubleValue));
        }
    }
}

void TelemetryPlugin::EndFrame() {
    // Pause plays no part in ready: started, with a truck and paused, gives ready up with both
    // flag bits set.
    image_.SetReady(started_ && truck_);
    image_.SetFlags(Flags());
    image_.Publish(block_.Views(), block_.ViewCount());
}

void TelemetryPlugin::OnEvent(uint32_t event, const void* info, void* context) {
    auto* plugin = static_cast<TelemetryPlugin*>(context);
    if (plugin == nullptr || !plugin->serving_) {
        return;
    }
    switch (event) {
        case GameSdk::kEventConfiguration:
            if (info != nullptr) {
                plugin->Configure(*static_cast<const GameSdk::ConfigurationInfo*>(info));
            }
            return;
        case GameSdk::kEventStarted:
            // Stays true through later pauses; only Init clears it.
            plugin->started_ = true;
            plugin->paused_ = false;
            return;
        case GameSdk::kEventPaused:
            plugin->paused_ = true;
            return;
        case GameSdk::kEventFrameEnd:
            plugin->EndFrame();
            return;
        // Frame start ends here too: it is registered, but changes nothing.
        default:
            return;
    }
}

void TelemetryPlugin::OnChannel(const char*, uint32_t, const GameSdk::Value* value, void* context) {
    const auto* binding = static_cast<const Binding*>(context);
    // The binding alone identifies the channel, so the name and index go unused. A null value
    // leaves the last one in the image.
    if (value == nullptr || binding == nullptr || binding->plugin == nullptr || !binding->plugin->serving_) {
        return;
    }
    binding->plugin->image_.Apply(*binding->channel, *value);
}
