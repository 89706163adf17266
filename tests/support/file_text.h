#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace Quibs::Testing {

// Whole files and folders as tests check them. Paths are UTF-8 and reach the C++ streams and
// std::filesystem as u8path, since a narrow path there is the ANSI code page on Windows.

// Writes text as the file's whole contents, bytes unchanged.
inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How many entries the folder holds.
inline size_t EntryCount(const std::string& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(std::filesystem::u8path(folder)),
                                             std::filesystem::directory_iterator()));
}

}  // namespace Quibs::Testing
