// The two functions the game looks for in a telemetry plugin, with C linkage and undecorated
// names; every other symbol of the library is hidden.
//
// Nothing the game calls can throw: the plugin is built without exceptions, allocates nothing
// and calls only the C library and the system, so no exception can start inside it, and none of
// the C++ runtime is linked in (the library's imports show it).

#include "game_sdk.h"
#include "kvrelay_version.h"
#include "telemetry/plugin_identity.h"
#include "telemetry_plugin.h"

#if defined(_WIN32)
#define KVRELAY_PLUGIN_EXPORT __declspec(dllexport)
#else
#define KVRELAY_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The one plugin the game talks to: constant-initialised, so loading the library runs nothing.
constinit TelemetryPlugin plugin;

// Names the file as this plugin and its version, for the relay's installation of it, which tells
// its own files from others of the same name by their content. Kept although nothing reads it.
[[gnu::used]] const char kIdentity[] = KVRELAY_PLUGIN_IDENTITY_PREFIX KVRELAY_VERSION;

}  // namespace

extern "C" {

KVRELAY_PLUGIN_EXPORT int32_t scs_telemetry_init(uint32_t version, const GameSdk::InitParams* params) {
    return plugin.Init(version, params);
}

KVRELAY_PLUGIN_EXPORT void scs_telemetry_shutdown() { plugin.Shutdown(); }

}  // extern "C"

// The game finds the functions by these names and calls them through these types.
static_assert(sizeof(&scs_telemetry_init) == sizeof(GameSdk::InitFunction));
