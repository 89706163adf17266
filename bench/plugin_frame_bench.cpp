// What one game frame costs with the telemetry plugin: the stand-in game's frame (frame start,
// every channel the plugin registers changing, frame end) with kvrelay-telemetry loaded, against
// the same frame with a plugin that registers the same callbacks and does nothing in them. Both
// run in the same process; the summary prints the ratio (the goal is at most 2).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVRELAY_BUILD_TESTS=OFF
//   cmake --build build-bench --target plugin_frame_bench && build-bench/bench/plugin_frame_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "channel_table.h"
#include "cpu_time_reporter.h"
#include "stand_in_game.h"

namespace {

using Quibs::Testing::StandInGame;

void GameFrame(benchmark::State& state, const char* library) {
    StandInGame game;
    std::string error;
    if (!game.Load(library, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    game.SetTruck(600.0f);
    if (game.Init() != GameSdk::kOk) {
        state.SkipWithError("the plugin's init failed");
        return;
    }
    game.Start();
    game.Frame();
    std::vector<StandInGame::ChannelId> channels;
    for (const Channel& channel : kChannels) {
        if (const auto id = game.Find(channel.name)) {
            channels.push_back(*id);
        }
    }
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        // Every channel a new value: the most a frame can bring.
        for (StandInGame::ChannelId id : channels) {
            switch (game.TypeOf(id)) {
                case GameSdk::kTypeBool:
                    game.SetBool(id, (frame & 1) != 0);
                    break;
                case GameSdk::kTypeS32:
                    game.SetS32(id, static_cast<int32_t>(frame & 7));
                    break;
                default:
                    game.SetFloat(id, static_cast<float>(frame & 1023) * 0.25f);
                    break;
            }
        }
        game.Frame();
    }
    if (game.ChannelCalls() < channels.size() * static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("not every channel arrived every frame");
    }
    state.counters["channels"] = static_cast<double>(channels.size());
}

BENCHMARK_CAPTURE(GameFrame, kvrelay_telemetry, KVRELAY_PLUGIN_PATH);
BENCHMARK_CAPTURE(GameFrame, empty_callbacks, EMPTY_PLUGIN_PATH);

// The ratio of the two.
void PrintRatio(const CpuTimeReporter& reporter) {
    const auto plugin = reporter.Nanoseconds("GameFrame/kvrelay_telemetry");
    const auto empty = reporter.Nanoseconds("GameFrame/empty_callbacks");
    if (!plugin || !empty || *empty <= 0) {
        return;  // filtered out of this run
    }
    std::printf("\none game frame with kvrelay-telemetry / with empty callbacks (CPU time; goal: at most 2)\n");
    std::printf("  %7.1f ns vs %7.1f ns   ratio %.2f\n", *plugin, *empty, *plugin / *empty);
}

}  // namespace

int main(int argc, char** argv) { return CpuTimeReporter::Main(argc, argv, PrintRatio); }
