// The baseline of the plugin's frame benchmark: a telemetry plugin that registers for the same
// events and channels as kvrelay-telemetry, each with a callback that does nothing, so that the
// same game frame can be timed with and without the plugin's work.

#include "channel_table.h"
#include "game_sdk.h"

namespace {

void OnEvent(uint32_t, const void*, void*) {}
void OnChannel(const char*, uint32_t, const GameSdk::Value*, void*) {}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t scs_telemetry_init(uint32_t version, const GameSdk::InitParams* params) {
    if (version != GameSdk::kTelemetryApi_1_01 && version != GameSdk::kTelemetryApi_1_00) {
        return GameSdk::kUnsupported;
    }
    for (uint32_t event : {GameSdk::kEventConfiguration, GameSdk::kEventStarted, GameSdk::kEventPaused,
                           GameSdk::kEventFrameStart, GameSdk::kEventFrameEnd}) {
        if (params->registerForEvent(event, &OnEvent, nullptr) != GameSdk::kOk) {
            return GameSdk::kGenericError;
        }
    }
    for (const Channel& channel : kChannels) {
        params->registerForChannel(channel.name, GameSdk::kNoIndex, channel.type, GameSdk::kChannelFlagNone, &OnChannel,
                                   nullptr);
    }
    return GameSdk::kOk;
}

__attribute__((visibility("default"))) void scs_telemetry_shutdown() {}

}  // extern "C"
