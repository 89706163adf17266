// The stand-in game as a program: loads a telemetry plugin, starts a game with a truck and runs
// frames at about 60 a second with known values, until it is ended (SIGINT, SIGTERM) or its time
// runs out; then it shuts the plugin down and unloads it, as the game does when it closes.
//
// Usage: stand_in_game PLUGIN [--seconds N] [--game eut2|ats] [--drive] [--control PATH]
//   --seconds N  how long to run (default 120); bounds a run that nobody ends
//   --control PATH  what the player does, read from the file PATH about ten times a second (its
//                first word; no file: play): "play" drives, "pause" pauses the game, "no-truck"
//                leaves the truck (the game's menus), "freeze" stops calling frames at all (a game
//                that hangs), "quit" closes the game. Under Wine this is also how the game is
//                closed: a Linux signal ends a Wine program at once, without the game's shutdown.
//   --game ID    the game id init is called with (default eut2)
//   --drive      the speed and the engine change every frame (a truck that drives), instead of
//                the known values standing still
//
// It prints "game running" once the plugin has published its first ready frame, and each line
// the plugin logs, prefixed with "game log: ".

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "stand_in_game.h"

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int) { stopRequested = true; }

// The known values: the same every frame unless --drive, chosen so that every frame has
// something to carry (speed 27.7778 m/s is 1000 in frame 4063).
void SetKnownValues(Quibs::Testing::StandInGame& game) {
    game.SetFloat("truck.engine.rpm", 1450.0f);
    game.SetFloat("truck.speed", 27.7778f);
    game.SetFloat("truck.cruise_control", 25.0f);
    game.SetS32("truck.displayed.gear", 8);
    game.SetS32("truck.engine.gear", 8);
    game.SetFloat("truck.effective.steering", 0.25f);
    game.SetFloat("truck.effective.throttle", 0.5f);
    game.SetFloat("truck.effective.brake", 0.0f);
    game.SetFloat("truck.effective.clutch", 0.0f);
    game.SetFloat("truck.navigation.speed.limit", 22.222221f);
    game.SetFloat("truck.brake.air.pressure", 120.0f);
    game.SetFloat("truck.oil.temperature", 90.0f);
    game.SetFloat("truck.water.temperature", 85.0f);
    game.SetFloat("truck.battery.voltage", 24.5f);
    game.SetBool("truck.brake.parking", false);
    game.SetBool("truck.brake.motor", true);
    game.SetBool("truck.light.beam.low", true);
    game.SetFloat("truck.odometer", 123456.5f);
    game.SetFloat("truck.wear.engine", 0.05f);
    game.SetFloat("truck.wear.transmission", 0.04f);
    game.SetFloat("truck.wear.cabin", 0.03f);
    game.SetFloat("truck.wear.chassis", 0.02f);
    game.SetFloat("truck.wear.wheels", 0.01f);
    game.SetFloat("truck.fuel.amount", 300.0f);
    game.SetFloat("truck.fuel.range", 900.0f);
}

// The first word of the control file; "play" when there is none.
std::string ControlWord(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word)) {
        return "play";
    }
    return word;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: stand_in_game PLUGIN [--seconds N] [--game eut2|ats] [--drive] [--control PATH]\n");
        return 2;
    }
    const std::string plugin = argv[1];
    int seconds = 120;
    bool drive = false;
    std::string controlFile;
    Quibs::Testing::StandInGame::Settings settings;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--game") == 0 && i + 1 < argc) {
            settings.gameId = argv[++i];
            if (settings.gameId == "ats") {
                settings.gameName = "American Truck Simulator";
                settings.gameVersion = GameSdk::MakeVersion(1, 5);
            }
        } else if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
            controlFile = argv[++i];
        } else if (std::strcmp(argv[i], "--drive") == 0) {
            drive = true;
        } else {
            std::fprintf(stderr, "stand_in_game: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);

    Quibs::Testing::StandInGame game(settings);
    std::string error;
    if (!game.Load(plugin, &error)) {
        std::fprintf(stderr, "stand_in_game: %s\n", error.c_str());
        return 1;
    }
    game.SetTruck(600.0f);
    const int32_t result = game.Init();
    size_t logged = 0;
    auto printLog = [&] {
        for (; logged < game.Log().size(); ++logged) {
            std::printf("game log: %s\n", game.Log()[logged].text.c_str());
        }
        std::fflush(stdout);
    };
    printLog();
    if (result != GameSdk::kOk) {
        std::fprintf(stderr, "stand_in_game: the plugin's init answered %d\n", static_cast<int>(result));
        return 1;
    }
    SetKnownValues(game);
    game.Start();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto next = std::chrono::steady_clock::now();
    std::string doing = "play";
    bool frozen = false;
    for (uint64_t tick = 0, frame = 0; !stopRequested && std::chrono::steady_clock::now() < end; ++tick) {
        if (!controlFile.empty() && tick % 6 == 0) {
            const std::string wanted = ControlWord(controlFile);
            if (wanted == "quit") {
                break;
            }
            if (wanted != doing) {
                doing = wanted;
                frozen = doing == "freeze";
                if (doing == "pause") {
                    game.Pause();
                } else if (doing == "no-truck") {
                    game.RemoveTruck();
                } else if (doing == "play") {
                    game.SetTruck(600.0f);
                    game.Start();
                }
                std::printf("game: %s\n", doing.c_str());
            }
        }
        if (!frozen) {
            if (drive) {
                const float phase = static_cast<float>(frame % 600) / 600.0f;
                game.SetFloat("truck.speed", 5.0f + 20.0f * phase);
                game.SetFloat("truck.engine.rpm", 900.0f + 1000.0f * phase);
            }
            game.Frame();
            if (frame++ == 0) {
                std::printf("game running\n");
            }
        }
        printLog();
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    game.Unload();
    printLog();
    if (!game.Violations().empty()) {
        for (const std::string& violation : game.Violations()) {
            std::fprintf(stderr, "stand_in_game: the plugin broke a rule: %s\n", violation.c_str());
        }
        return 1;
    }
    std::printf("game closed\n");
    return 0;
}
