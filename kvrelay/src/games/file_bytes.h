#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// A file's whole contents, read through the engine's files (shared: a file the game holds open is
// read all the same), for files that are judged by their bytes: Steam's records and the plugin's
// files. Nothing when the file cannot be opened or read, or holds more than maxSize bytes (which
// no such file does); *error (when given) then says which, as a phrase ("cannot be opened").
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, size_t maxSize,
                                         std::string* error = nullptr);
