#pragma once

#include <cstddef>
#include <cstdint>

// The game's telemetry interface as this plugin uses it: the types, constants and structures that
// cross between the game and a telemetry plugin, written from the interface's documented x64
// layout. Every function pointer here, in either direction, uses the platform's one x64 calling
// convention (Microsoft x64 on Windows, System V on Linux).
//
// The game calls the plugin only from its main thread, and the plugin may call the game (log,
// registration) only from inside such a call.
namespace GameSdk {

// Versions are (major << 16) | minor.
constexpr uint32_t MakeVersion(uint32_t major, uint32_t minor) { return major << 16 | minor; }
constexpr uint32_t VersionMajor(uint32_t version) { return version >> 16; }
constexpr uint32_t VersionMinor(uint32_t version) { return version & 0xFFFFu; }

// The telemetry interface's versions. 1.01 adds the s64 type and gameplay events; the init
// parameters are the same structure in both.
constexpr uint32_t kTelemetryApi_1_00 = MakeVersion(1, 0);
constexpr uint32_t kTelemetryApi_1_01 = MakeVersion(1, 1);

enum Result : int32_t {
    kOk = 0,
    kUnsupported = -1,
    kInvalidParameter = -2,
    kAlreadyRegistered = -3,
    kNotFound = -4,
    kUnsupportedType = -5,
    kNotNow = -6,
    kGenericError = -7,
};

enum EventId : uint32_t {
    kEventInvalid = 0,
    kEventFrameStart = 1,
    kEventFrameEnd = 2,
    kEventPaused = 3,
    kEventStarted = 4,
    kEventConfiguration = 5,
    kEventGameplay = 6,
};

enum LogType : int32_t {
    kLogMessage = 0,
    kLogWarning = 1,
    kLogError = 2,
};

enum ValueType : uint32_t {
    kTypeInvalid = 0,
    kTypeBool = 1,
    kTypeS32 = 2,
    kTypeU32 = 3,
    kTypeU64 = 4,
    kTypeFloat = 5,
    kTypeDouble = 6,
    kTypeFVector = 7,
    kTypeDVector = 8,
    kTypeEuler = 9,
    kTypeFPlacement = 10,
    kTypeDPlacement = 11,
    kTypeString = 12,
    kTypeS64 = 13,
};

// Channel registration flags.
constexpr uint32_t kChannelFlagNone = 0;
constexpr uint32_t kChannelFlagEachFrame = 1;  // called every frame, changed or not
constexpr uint32_t kChannelFlagNoValue = 2;    // called with a null value when none is available

// The index of a channel that has none.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

struct FVector {
    float x, y, z;
};
struct DVector {
    double x, y, z;
};
struct Euler {  // in turns
    float heading, pitch, roll;
};
struct FPlacement {
    FVector position;
    Euler orientation;
};
struct DPlacement {
    DVector position;
    Euler orientation;
    uint32_t padding;
};

// A typed value: 48 bytes, 8-aligned; the union starts at byte 8.
struct Value {
    uint32_t type;
    uint32_t padding;
    union {
        uint8_t boolValue;  // non-zero is true
        int32_t s32;
        uint32_t u32;
        uint64_t u64;
        int64_t s64;
        float floatValue;
        double doubleValue;
        FVector fvector;
        DVector dvector;
        Euler euler;
        FPlacement fplacement;
        DPlacement dplacement;
        const char* string;
        uint8_t bytes[40];
    };
};

// A value with a name and an index; an array of them ends with an entry whose name is null.
struct NamedValue {
    const char* name;
    uint32_t index;
    uint32_t padding;
    Value value;
};

// What the configuration and gameplay events carry.
struct ConfigurationInfo {
    const char* id;                // "truck", "trailer.0", "job", ...
    const NamedValue* attributes;  // ended by a null name
};

// What frame start carries.
struct FrameStartInfo {
    uint32_t flags;  // bit 0: the timer restarted
    uint32_t padding;
    uint64_t renderTime;  // microseconds
    uint64_t simulationTime;
    uint64_t pausedSimulationTime;
};
constexpr uint32_t kFrameStartTimerRestarted = 1;

using LogFunction = void (*)(int32_t type, const char* message);
using EventCallback = void (*)(uint32_t event, const void* eventInfo, void* context);
using ChannelCallback = void (*)(const char* name, uint32_t index, const Value* value, void* context);
using RegisterForEvent = int32_t (*)(uint32_t event, EventCallback callback, void* context);
using UnregisterFromEvent = int32_t (*)(uint32_t event);
using RegisterForChannel = int32_t (*)(const char* name, uint32_t index, uint32_t type, uint32_t flags,
                                       ChannelCallback callback, void* context);
using UnregisterFromChannel = int32_t (*)(const char* name, uint32_t index, uint32_t type);

// The init parameters of telemetry 1.00 and 1.01: 64 bytes.
struct InitParams {
    const char* gameName;  // for display, never null
    const char* gameId;    // "eut2", "ats"
    uint32_t gameVersion;  // the game's telemetry version, not its patch level
    uint32_t padding;
    LogFunction log;
    RegisterForEvent registerForEvent;
    UnregisterFromEvent unregisterFromEvent;
    RegisterForChannel registerForChannel;
    UnregisterFromChannel unregisterFromChannel;
};

// The game ids of the two games that share the interface.
constexpr const char* kGameIdEts2 = "eut2";
constexpr const char* kGameIdAts = "ats";

// The two entry points a plugin exports, with C linkage and undecorated names.
using InitFunction = int32_t (*)(uint32_t version, const InitParams* params);
using ShutdownFunction = void (*)();
constexpr const char* kInitSymbol = "scs_telemetry_init";
constexpr const char* kShutdownSymbol = "scs_telemetry_shutdown";

static_assert(sizeof(void*) == 8, "the game's interface is 64-bit only");
static_assert(sizeof(Value) == 48 && alignof(Value) == 8);
static_assert(offsetof(Value, u64) == 8);
static_assert(sizeof(NamedValue) == 64 && offsetof(NamedValue, value) == 16);
static_assert(sizeof(ConfigurationInfo) == 16);
static_assert(sizeof(FrameStartInfo) == 32);
static_assert(sizeof(InitParams) == 64);
static_assert(offsetof(InitParams, gameVersion) == 16 && offsetof(InitParams, log) == 24 &&
              offsetof(InitParams, unregisterFromChannel) == 56);
static_assert(sizeof(DPlacement) == 40);

}  // namespace GameSdk
