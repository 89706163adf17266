#pragma once

#include <string>

namespace Quibs::Testing {

// A shared library that the stand-in game loads as the game loads a plugin: dlopen on Linux
// (immediate binding, local symbols), LoadLibrary on Windows. Closing unloads it (as far as the
// system does: the last reference).
class GameLibrary {
public:
    GameLibrary() = default;
    ~GameLibrary() { Close(); }
    GameLibrary(const GameLibrary&) = delete;
    GameLibrary& operator=(const GameLibrary&) = delete;

    // False with the system's reason in *error.
    bool Open(const std::string& path, std::string* error);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // The exported symbol of that name, or null.
    void* Symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace Quibs::Testing
