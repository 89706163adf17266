/*
 * Turns the game state and game identity into fixed strings, and joins them into one line for
 * people. The lookups share no state, and each has a fallback for values it does not know. Text
 * builds on GameName, so an unidentified game still gives a readable line.
 */
#include "telemetry/game_status.h"

const char* GameStatus::StateName(GameState state) {
    switch (state) {
        case GameState::kRunning:
            return "running";
        case GameState::kPaused:
            return "paused";
        case GameState::kNoTruck:
            return "no_truck";
        case GameState::kNotUpdating:
            return "not_updating";
        case GameState::kUnknown:
            break;
    }
    return "unknown";
}

const char* GameStatus::GameId(PluginHeader::Game game) {
    switch (game) {
        case PluginHeader::kEts2:
            return "eut2";
        case PluginHeader::kAts:
            return "ats";
        case PluginHeader::kUnknownGame:
            break;
    }
    // PluginHeader::Read casts the game byte unchecked, so a value such as 7 matches no case and
    // also ends here.
    return nullptr;
}

const char* GameStatus::GameName(PluginHeader::Game game) {
    switch (game) {
        case PluginHeader::kEts2:
            return "Euro Truck Simulator 2";
        case PluginHeader::kAts:
            return "American Truck Simulator";
        case PluginHeader::kUnknownGame:
            break;
    }
    return "the game";
}

std::string GameStatus::Text() const {
    std::string text = GameName(game);
    switch (state) {
        case GameState::kUnknown:
            // Drops the name already placed in text, since nothing is known to report.
            return std::string();
        case GameState::kRunning:
            return text + ": running";
        case GameState::kPaused:
            return text + ": paused";
        case GameState::kNoTruck:
            return text + ": no truck";
        case GameState::kNotUpdating:
            return text + ": not updating for " + std::to_string(stalledSeconds) + " s";
    }
    return text;
}
