#pragma once

#include <cstdarg>

#include "game_sdk.h"

// The game's log, as the plugin writes to it: one line per call, each starting with the plugin's
// name, so that a player finds the plugin's lines in game.log.txt. The line is formatted into a
// buffer on the stack (nothing is allocated) and cut at its end if it is longer.
//
// The game lets a plugin log only from inside one of its calls (init, an event, a channel), on
// its main thread: callers keep to that. A log without the game's function writes nothing.
class GameLog {
public:
    static constexpr int kLineCapacity = 512;

    constexpr GameLog() = default;
    constexpr explicit GameLog(GameSdk::LogFunction function) : function_(function) {}

    void Message(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    void Write(GameSdk::LogType type, const char* format, va_list arguments) const;

    GameSdk::LogFunction function_ = nullptr;
};
