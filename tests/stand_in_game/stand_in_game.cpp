/*
 * Plays the host's side of a telemetry plugin session inside one process. Load resolves the
 * plugin's two entry points, Init offers API versions and sends the first configuration, and Frame
 * turns queued changes into events and channel callbacks. The plugin answers through static
 * functions that find their object in one global pointer and fill the registration tables Frame
 * reads. Those functions judge each call by a few markers (depth, init, event, channel) that are
 * raised around calls into the plugin. Init needs a loaded library and no running plugin, and
 * Frame does nothing until Init has succeeded.
 */
#include "stand_in_game.h"

#include <algorithm>
#include <cstring>

namespace Quibs::Testing {

namespace {

// The static functions handed to the plugin receive no object, so they find theirs here. Load and
// Init set it, and the destructor clears it if it still names the object being destroyed; while it
// is null, registration calls answer kNotNow and log calls are dropped.
StandInGame* current = nullptr;

// The truck channels the game has, with the type each is documented with.
struct Catalogued {
    const char* name;
    uint32_t type;
};
// An entry's position here becomes its ChannelId, because the constructor copies the table in
// order. Types decide which setter may touch a channel and which types a plugin may ask for.
constexpr Catalogued kCatalogue[] = {
    {"truck.engine.rpm", GameSdk::kTypeFloat},
    {"truck.speed", GameSdk::kTypeFloat},
    {"truck.cruise_control", GameSdk::kTypeFloat},
    {"truck.displayed.gear", GameSdk::kTypeS32},
    {"truck.engine.gear", GameSdk::kTypeS32},
    {"truck.effective.steering", GameSdk::kTypeFloat},
    {"truck.effective.throttle", GameSdk::kTypeFloat},
    {"truck.effective.brake", GameSdk::kTypeFloat},
    {"truck.effective.clutch", GameSdk::kTypeFloat},
    {"truck.input.steering", GameSdk::kTypeFloat},
    {"truck.navigation.speed.limit", GameSdk::kTypeFloat},
    {"truck.brake.air.pressure", GameSdk::kTypeFloat},
    {"truck.oil.temperature", GameSdk::kTypeFloat},
    {"truck.water.temperature", GameSdk::kTypeFloat},
    {"truck.battery.voltage", GameSdk::kTypeFloat},
    {"truck.brake.parking", GameSdk::kTypeBool},
    {"truck.brake.motor", GameSdk::kTypeBool},
    {"truck.light.beam.low", GameSdk::kTypeBool},
    {"truck.light.beam.high", GameSdk::kTypeBool},
    {"truck.odometer", GameSdk::kTypeFloat},
    {"truck.wear.engine", GameSdk::kTypeFloat},
    {"truck.wear.transmission", GameSdk::kTypeFloat},
    {"truck.wear.cabin", GameSdk::kTypeFloat},
    {"truck.wear.chassis", GameSdk::kTypeFloat},
    {"truck.wear.wheels", GameSdk::kTypeFloat},
    {"truck.fuel.amount", GameSdk::kTypeFloat},
    {"truck.fuel.range", GameSdk::kTypeFloat},
    {"truck.fuel.average_consumption", GameSdk::kTypeFloat},
    {"truck.retarder.level", GameSdk::kTypeU32},
};

}  // namespace

// The constructing thread becomes the game's thread: CallAllowed compares later plugin calls with
// it, so the object must be driven from the thread that made it.
StandInGame::StandInGame(Settings settings) : settings_(std::move(settings)), thread_(std::this_thread::get_id()) {
    for (const Catalogued& entry : kCatalogue) {
        ChannelState state;
        state.name = entry.name;
        state.type = entry.type;
        // A missing channel keeps its entry, so ids stay the same whatever the settings. Find
        // still returns it and tests can still set it; just its registration is refused.
        state.present = std::find(settings_.missingChannels.begin(), settings_.missingChannels.end(), entry.name) ==
                        settings_.missingChannels.end();
        // Clears the whole value, not just the field in use, because Change compares all of its
        // bytes with a value that also started from zero.
        std::memset(&state.value, 0, sizeof state.value);
        state.value.type = entry.type;
        channels_.push_back(state);
    }
}

StandInGame::~StandInGame() {
    Unload();
    if (current == this) {
        current = nullptr;
    }
}

// Any earlier plugin is shut down and unloaded first, even if the new load then fails. error must
// not be null, since a missing entry point is reported through it.
bool StandInGame::Load(const std::string& path, std::string* error) {
    Unload();
    if (!library_.Open(path, error)) {
        return false;
    }
    init_ = reinterpret_cast<GameSdk::InitFunction>(library_.Symbol(GameSdk::kInitSymbol));
    shutdown_ = reinterpret_cast<GameSdk::ShutdownFunction>(library_.Symbol(GameSdk::kShutdownSymbol));
    if (init_ == nullptr || shutdown_ == nullptr) {
        *error = path + " does not export " + GameSdk::kInitSymbol + " and " + GameSdk::kShutdownSymbol;
        library_.Close();
        return false;
    }
    current = this;
    return true;
}

void StandInGame::Unload() {
    // Shutdown has to come before Close, because shutdown_ points into the library's code. The
    // cleared pointers then make a later Init record a violation instead of calling into an
    // unloaded library.
    Shutdown();
    init_ = nullptr;
    shutdown_ = nullptr;
    library_.Close();
}

int32_t StandInGame::Init() {
    offered_.clear();
    if (init_ == nullptr || running_) {
        Violation("Init without a loaded plugin, or while it runs");
        return GameSdk::kGenericError;
    }
    // Set again here because another object may have been loaded since this one; the plugin's
    // calls during init must reach this game's tables.
    current = this;
    GameSdk::InitParams params = {};
    params.gameName = settings_.gameName.c_str();
    params.gameId = settings_.gameId.c_str();
    params.gameVersion = settings_.gameVersion;
    params.log = &LogFn;
    params.registerForEvent = &RegisterForEventFn;
    params.unregisterFromEvent = &UnregisterFromEventFn;
    params.registerForChannel = &RegisterForChannelFn;
    params.unregisterFromChannel = &UnregisterFromChannelFn;

    // The game's API versions, newest first: its own, then every older one down to 1.00.
    std::vector<uint32_t> versions = {settings_.newestApi};
    // With newestApi at 1.01 the list becomes 1.01, 1.00; with newestApi at 1.00 nothing is older
    // and the list holds 1.00 alone.
    for (uint32_t older : {GameSdk::kTelemetryApi_1_01, GameSdk::kTelemetryApi_1_00}) {
        if (older < settings_.newestApi) {
            versions.push_back(older);
        }
    }
    int32_t result = GameSdk::kUnsupported;
    for (uint32_t version : versions) {
        offered_.push_back(version);
        // Each attempt starts paused, even when an earlier session on this object ended while
        // playing.
        paused_ = true;
        ++depth_;
        inInit_ = true;
        result = init_(version, &params);
        inInit_ = false;
        --depth_;
        // Any answer other than unsupported ends the negotiation, errors included. If every
        // version is refused, the result stays kUnsupported and running_ stays false.
        if (result != GameSdk::kUnsupported) {
            break;
        }
        // Registrations made during a refused attempt must not survive into the next one, where
        // the same request would be answered with kAlreadyRegistered.
        DropRegistrations();
    }
    if (result != GameSdk::kOk) {
        DropRegistrations();
        return result;
    }
    running_ = true;
    frames_ = 0;
    // Requests left from before this Init are discarded, so Start has to be called after Init to
    // have an effect. Queued truck configurations go too, since the current truck state is sent
    // just below and would otherwise be sent twice.
    pendingStart_ = false;
    pendingPause_ = false;
    pendingConfigurations_.clear();
    // The initial configuration, before anything else.
    SendConfiguration(truck_);
    for (ChannelRegistration& registration : channelRegistrations_) {
        // Values start at version 1, so 0 marks a registration as never served, and the first
        // unpaused frame delivers it even if its value was never set.
        registration.delivered = 0;
    }
    return result;
}

void StandInGame::Shutdown() {
    if (!running_) {
        return;
    }
    // The raised depth lets the plugin log or unregister from within its shutdown. Whatever is
    // still registered afterwards is dropped below.
    ++depth_;
    shutdown_();
    --depth_;
    running_ = false;
    DropRegistrations();
}

void StandInGame::DropRegistrations() {
    channelRegistrations_.clear();
    for (EventRegistration& event : events_) {
        event = {};
    }
}

std::optional<StandInGame::ChannelId> StandInGame::Find(const std::string& channel) const {
    for (size_t i = 0; i < channels_.size(); ++i) {
        if (channels_[i].name == channel) {
            return i;
        }
    }
    return std::nullopt;
}

// The id must come from Find and the channel must be a float, as neither is checked here.
// Comparing bits rather than numbers means that setting the same NaN again is no change, while
// going from 0.0 to -0.0 is one.
void StandInGame::SetFloat(ChannelId channel, float value) {
    ChannelState& state = channels_[channel];
    if (std::memcmp(&state.value.floatValue, &value, sizeof value) != 0) {
        state.value.floatValue = value;
        ++state.version;
    }
}

void StandInGame::SetBool(ChannelId channel, bool value) {
    ChannelState& state = channels_[channel];
    const uint8_t byte = value ? 1 : 0;
    if (state.value.boolValue != byte) {
        state.value.boolValue = byte;
        ++state.version;
    }
}

void StandInGame::SetS32(ChannelId channel, int32_t value) {
    ChannelState& state = channels_[channel];
    if (state.value.s32 != value) {
        state.value.s32 = value;
        ++state.version;
    }
}

// The setters by name end here. An unknown name or a wrong type is recorded as a violation of the
// test itself and leaves the channel untouched.
void StandInGame::Change(const std::string& channel, uint32_t type, const GameSdk::Value& value) {
    const std::optional<ChannelId> id = Find(channel);
    if (!id || channels_[*id].type != type) {
        Violation("the test set " + channel + ", which the game has not with that type");
        return;
    }
    ChannelState& state = channels_[*id];
    if (std::memcmp(state.value.bytes, value.bytes, sizeof value.bytes) != 0) {
        state.value = value;
        // The setters by name fill in just the payload of their value, so copying it would lose
        // the channel's type, which Converted relies on.
        state.value.type = type;
        ++state.version;
    }
}

void StandInGame::SetFloat(const std::string& channel, float value) {
    GameSdk::Value v = {};
    v.floatValue = value;
    Change(channel, GameSdk::kTypeFloat, v);
}

void StandInGame::SetBool(const std::string& channel, bool value) {
    GameSdk::Value v = {};
    v.boolValue = value ? 1 : 0;
    Change(channel, GameSdk::kTypeBool, v);
}

void StandInGame::SetS32(const std::string& channel, int32_t value) {
    GameSdk::Value v = {};
    v.s32 = value;
    Change(channel, GameSdk::kTypeS32, v);
}

void StandInGame::SetTruck(float fuelCapacity) {
    truck_ = true;
    fuelCapacity_ = fuelCapacity;
    if (running_) {
        // Before Init the stored state is enough, as Init sends it. While running, each call
        // queues its own entry: RemoveTruck followed by SetTruck before one frame sends an empty
        // configuration and then a full one.
        pendingConfigurations_.push_back(true);
    }
}

void StandInGame::RemoveTruck() {
    truck_ = false;
    if (running_) {
        pendingConfigurations_.push_back(false);
    }
}

// Both calls just leave a request for the next Frame, which compares it with paused_; asking for
// the state the game is already in sends no event.
void StandInGame::Start() { pendingStart_ = true; }
void StandInGame::Pause() { pendingPause_ = true; }

void StandInGame::SendEvent(uint32_t event, const void* info) {
    // Works on a copy, so a callback that unregisters its own event does not alter the entry in
    // use. The event number must be below the size of events_.
    const EventRegistration registration = events_[event];
    if (registration.callback == nullptr) {
        return;
    }
    ++depth_;
    // Lets RegisterForEventFn recognise and refuse a registration for the event being delivered,
    // while other events may still be registered from this callback.
    inEvent_ = event;
    registration.callback(event, info, registration.context);
    inEvent_ = GameSdk::kEventInvalid;
    --depth_;
}

void StandInGame::SendConfiguration(bool truck) {
    // The truck's attributes as the game lists them: its fuel capacity among others. An empty
    // list (only the closing entry) says there is no truck.
    std::vector<GameSdk::NamedValue> attributes;
    if (truck) {
        GameSdk::NamedValue brand = {};
        brand.name = "brand_id";
        brand.index = GameSdk::kNoIndex;
        brand.value.type = GameSdk::kTypeString;
        brand.value.string = "stand_in";
        attributes.push_back(brand);
        GameSdk::NamedValue capacity = {};
        capacity.name = "fuel.capacity";
        capacity.index = GameSdk::kNoIndex;
        capacity.value.type = GameSdk::kTypeFloat;
        capacity.value.floatValue = fuelCapacity_;
        attributes.push_back(capacity);
        GameSdk::NamedValue warning = {};
        warning.name = "fuel.warning.factor";
        warning.index = GameSdk::kNoIndex;
        warning.value.type = GameSdk::kTypeFloat;
        warning.value.floatValue = 0.15f;
        attributes.push_back(warning);
    }
    // The zeroed entry ends the list, which carries no count; without a truck it is the only
    // entry.
    attributes.push_back(GameSdk::NamedValue{});
    // The list lives in this function's locals, so the plugin may read it only during the callback
    // and must copy whatever it keeps.
    const GameSdk::ConfigurationInfo info = {"truck", attributes.data()};
    SendEvent(GameSdk::kEventConfiguration, &info);
    // Another configuration the plugin has no use for, as the game sends them too.
    GameSdk::NamedValue job[2] = {};
    job[0].name = "cargo";
    job[0].index = GameSdk::kNoIndex;
    job[0].value.type = GameSdk::kTypeString;
    job[0].value.string = "stand-in cargo";
    const GameSdk::ConfigurationInfo jobInfo = {"job", job};
    SendEvent(GameSdk::kEventConfiguration, &jobInfo);
}

void StandInGame::Frame() {
    if (!running_) {
        return;
    }
    // The queue is taken before anything is sent, so a truck change made during a callback waits
    // for the next frame instead of altering the list being walked.
    const std::vector<bool> configurations = std::move(pendingConfigurations_);
    pendingConfigurations_.clear();
    for (bool truck : configurations) {
        SendConfiguration(truck);
    }
    // If both requests are pending, the one that changes the state wins: a playing game pauses and
    // a paused game starts. The other is cleared below, so at most one of the two events is sent
    // per frame.
    if (pendingPause_ && !paused_) {
        paused_ = true;
        SendEvent(GameSdk::kEventPaused, nullptr);
    } else if (pendingStart_ && paused_) {
        paused_ = false;
        SendEvent(GameSdk::kEventStarted, nullptr);
    }
    pendingPause_ = false;
    pendingStart_ = false;

    ++frames_;
    GameSdk::FrameStartInfo start = {};
    // frames_ restarts at zero in Init, so the flag marks the first frame of each session. Paused
    // frames count too: the first has time 16667, the second 33334.
    start.flags = frames_ == 1 ? GameSdk::kFrameStartTimerRestarted : 0;
    start.renderTime = frames_ * 16667;
    start.simulationTime = start.renderTime;
    SendEvent(GameSdk::kEventFrameStart, &start);
    if (!paused_) {
        // Runs after the frame start event, so a channel registered in that callback is served in
        // the same frame. The size is read anew on each pass because a channel callback may
        // unregister entries.
        for (size_t i = 0; i < channelRegistrations_.size(); ++i) {
            ChannelRegistration& registration = channelRegistrations_[i];
            const ChannelState& state = channels_[registration.channel];
            // Versions are compared, not values: several sets between two frames give one callback
            // with the last value, and changes made while paused wait for the first unpaused
            // frame. The each-frame flag skips this test.
            if (registration.delivered == state.version && (registration.flags & GameSdk::kChannelFlagEachFrame) == 0) {
                continue;
            }
            // Noted before the call, since the callback may unregister the channel and leave the
            // reference dangling. A change made during the callback raises the version again and
            // goes out next frame.
            registration.delivered = state.version;
            const GameSdk::Value value = Converted(state.value, registration.type);
            ++depth_;
            inChannel_ = true;
            registration.callback(state.name.c_str(), registration.index, &value, registration.context);
            inChannel_ = false;
            --depth_;
            ++channelCalls_;
        }
    }
    SendEvent(GameSdk::kEventFrameEnd, nullptr);
}

std::vector<StandInGame::Registered> StandInGame::RegisteredChannels() const {
    std::vector<Registered> registered;
    for (const ChannelRegistration& registration : channelRegistrations_) {
        registered.push_back({channels_[registration.channel].name, registration.index, registration.type});
    }
    return registered;
}

bool StandInGame::HasEvent(uint32_t event) const { return event < 8 && events_[event].callback != nullptr; }

void StandInGame::Violation(std::string what) { violations_.push_back(std::move(what)); }

// A depth of zero means that no call into the plugin is in progress. Init, shutdown, events and
// channel callbacks each raise it by one for as long as they run.
bool StandInGame::CallAllowed(const char* function) {
    if (std::this_thread::get_id() != thread_) {
        Violation(std::string(function) + " called from a thread other than the game's");
        return false;
    }
    if (depth_ == 0) {
        Violation(std::string(function) + " called outside the game's calls");
        return false;
    }
    return true;
}

// Float and double may stand in for each other, and an unsigned 32-bit value may be widened to 64
// bits. Anything else needs the exact type, so a signed gear cannot be asked for as a float.
bool StandInGame::Deliverable(uint32_t native, uint32_t asked) {
    if (native == asked) {
        return true;
    }
    const bool floats = (native == GameSdk::kTypeFloat || native == GameSdk::kTypeDouble) &&
                        (asked == GameSdk::kTypeFloat || asked == GameSdk::kTypeDouble);
    return floats || (native == GameSdk::kTypeU32 && asked == GameSdk::kTypeU64);
}

// Expects a pair Deliverable accepts, which RegisterForChannelFn checks before storing the type.
// For another pair the payload would be relabelled without being converted.
GameSdk::Value StandInGame::Converted(const GameSdk::Value& value, uint32_t asked) {
    GameSdk::Value converted = value;
    converted.type = asked;
    if (value.type == asked) {
        return converted;
    }
    if (value.type == GameSdk::kTypeFloat && asked == GameSdk::kTypeDouble) {
        converted.doubleValue = value.floatValue;
    } else if (value.type == GameSdk::kTypeDouble && asked == GameSdk::kTypeFloat) {
        converted.floatValue = static_cast<float>(value.doubleValue);
    } else if (value.type == GameSdk::kTypeU32 && asked == GameSdk::kTypeU64) {
        converted.u64 = value.u32;
    }
    return converted;
}

void StandInGame::LogFn(int32_t type, const char* message) {
    StandInGame* game = current;
    if (game == nullptr) {
        return;
    }
    // The answer is ignored on purpose: a log call at a wrong moment is recorded as a violation,
    // and its text is still kept.
    game->CallAllowed("log");
    if (type < GameSdk::kLogMessage || type > GameSdk::kLogError) {
        game->Violation("log with type " + std::to_string(type));
    }
    game->log_.push_back({type, message != nullptr ? message : "(null)"});
}

int32_t StandInGame::RegisterForEventFn(uint32_t event, GameSdk::EventCallback callback, void* context) {
    StandInGame* game = current;
    if (game == nullptr || !game->CallAllowed("register_for_event")) {
        return GameSdk::kNotNow;
    }
    // Timing is judged before the arguments, so a call from a forbidden place gets kNotNow and a
    // violation even if its event or callback is bad as well.
    if (game->inChannel_ || (game->inEvent_ != GameSdk::kEventInvalid && game->inEvent_ == event)) {
        game->Violation("register_for_event " + std::to_string(event) + " from a callback that may not");
        return GameSdk::kNotNow;
    }
    if (event == GameSdk::kEventConfiguration && !game->inInit_) {
        game->Violation("register_for_event configuration outside init");
        return GameSdk::kNotNow;
    }
    const bool known = event >= GameSdk::kEventFrameStart && event <= GameSdk::kEventConfiguration;
    const bool gameplay = event == GameSdk::kEventGameplay && game->settings_.newestApi >= GameSdk::kTelemetryApi_1_01;
    // Also guards the array: just the event numbers that pass this test are used as an index into
    // events_ below. The gameplay event passes only when the game's newest API is at least 1.01.
    if (!known && !gameplay) {
        return GameSdk::kUnsupported;
    }
    if (callback == nullptr) {
        return GameSdk::kInvalidParameter;
    }
    if (game->events_[event].callback != nullptr) {
        return GameSdk::kAlreadyRegistered;
    }
    game->events_[event] = {callback, context};
    return GameSdk::kOk;
}

int32_t StandInGame::UnregisterFromEventFn(uint32_t event) {
    StandInGame* game = current;
    if (game == nullptr || !game->CallAllowed("unregister_from_event")) {
        return GameSdk::kNotNow;
    }
    if (event >= 8 || game->events_[event].callback == nullptr) {
        return GameSdk::kNotFound;
    }
    game->events_[event] = {};
    return GameSdk::kOk;
}

int32_t StandInGame::RegisterForChannelFn(const char* name, uint32_t index, uint32_t type, uint32_t flags,
                                          GameSdk::ChannelCallback callback, void* context) {
    StandInGame* game = current;
    if (game == nullptr || !game->CallAllowed("register_for_channel")) {
        return GameSdk::kNotNow;
    }
    if (game->inChannel_) {
        game->Violation("register_for_channel from a channel callback");
        return GameSdk::kNotNow;
    }
    // Must come before Find, which takes a std::string and cannot be given a null name.
    if (name == nullptr || callback == nullptr) {
        return GameSdk::kInvalidParameter;
    }
    const std::optional<ChannelId> id = game->Find(name);
    // A channel listed as missing is answered exactly like an unknown name. No channel here is
    // indexed, so any index other than kNoIndex is not found either.
    if (!id || !game->channels_[*id].present || index != GameSdk::kNoIndex) {
        // The game logs the channel it does not know.
        game->log_.push_back({GameSdk::kLogWarning, std::string("unknown telemetry channel ") + name});
        return GameSdk::kNotFound;
    }
    if (!Deliverable(game->channels_[*id].type, type)) {
        return GameSdk::kUnsupportedType;
    }
    for (const ChannelRegistration& registration : game->channelRegistrations_) {
        // The type is part of the identity: one channel may be registered once as float and once
        // as double, and each registration tracks its own delivered version.
        if (registration.channel == *id && registration.index == index && registration.type == type) {
            return GameSdk::kAlreadyRegistered;
        }
    }
    game->channelRegistrations_.push_back({*id, index, type, flags, callback, context, 0});
    return GameSdk::kOk;
}

int32_t StandInGame::UnregisterFromChannelFn(const char* name, uint32_t index, uint32_t type) {
    StandInGame* game = current;
    if (game == nullptr || !game->CallAllowed("unregister_from_channel")) {
        return GameSdk::kNotNow;
    }
    auto& registrations = game->channelRegistrations_;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        // The type must be the one asked for at registration, not the channel's own. A null name
        // matches nothing and ends in kNotFound.
        if (name != nullptr && game->channels_[it->channel].name == name && it->index == index && it->type == type) {
            // Erasing invalidates the iterator, so the function returns at once; registration
            // refuses duplicates, so no second match can exist.
            registrations.erase(it);
            return GameSdk::kOk;
        }
    }
    return GameSdk::kNotFound;
}

}  // namespace Quibs::Testing
