#pragma once

#include <filesystem>
#include <string>

#include "games/truck_game.h"

// Where one game is installed: found in a Steam library, or named by hand.
struct GameFolder {
    const TruckGame* game = nullptr;  // null for a folder named by hand that holds neither game's program
    std::filesystem::path folder;     // the game's own folder, the one that holds bin/
    std::filesystem::path library;    // the Steam library it was found in; empty when named by hand

    // "Euro Truck Simulator 2", or "The game" when the folder does not tell.
    std::string Name() const { return game != nullptr ? game->name : "The game"; }
};
