/*
 * Formats printf-style messages into prefixed lines for the game's log; the public methods differ
 * only in the log type they hand to Write.
 */
#include "game_log.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr char kPrefix[] = "kvrelay-telemetry: ";
}  // namespace

void GameLog::Write(GameSdk::LogType type, const char* format, va_list arguments) const {
    if (function_ == nullptr) {
        return;
    }
    char line[kLineCapacity];
    std::memcpy(line, kPrefix, sizeof kPrefix);
    // Starts on the prefix's null so the text joins it: 19 characters of 512 are taken, leaving
    // 492 for text and one for the null.
    std::vsnprintf(line + sizeof kPrefix - 1, sizeof line - (sizeof kPrefix - 1), format, arguments);
    function_(type, line);
}

void GameLog::Message(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    Write(GameSdk::kLogMessage, format, arguments);
    va_end(arguments);
}

void GameLog::Warning(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    Write(GameSdk::kLogWarning, format, arguments);
    va_end(arguments);
}

void GameLog::Error(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    Write(GameSdk::kLogError, format, arguments);
    // Write has used up the list by now, so it can only be ended.
    va_end(arguments);
}
