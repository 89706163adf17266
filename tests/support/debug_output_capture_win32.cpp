#include "support/debug_output_capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "support/temp_dir.h"

// The Windows form of DebugOutputCapture: the same capture file, with the setting made by
// _putenv_s, which sets the process environment that the engine's debugger output reads
// (GetEnvironmentVariableW) as well as the C library's copy that getenv reads.

namespace Quibs::Testing {

namespace {

// The capture file of this process; its folder is removed at process exit.
const std::string& CapturePath() {
    static TempDir folder;
    static const std::string path = [] {
        const std::string file = folder.Path("debug_output.log");
        std::ofstream(file, std::ios::binary).flush();  // exists, empty, from the start
        _putenv_s("QUIBS_DEBUG_OUTPUT", ("file:" + file).c_str());
        return file;
    }();
    return path;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
    const std::string& path = CapturePath();
    const char* setting = getenv("QUIBS_DEBUG_OUTPUT");
    if (setting == nullptr || std::string(setting) != "file:" + path) {
        ADD_FAILURE() << "QUIBS_DEBUG_OUTPUT was changed after the first capture";
    }
    start_ = ReadAll(path).size();
}

std::string DebugOutputCapture::Text() const {
    const std::string all = ReadAll(CapturePath());
    return all.size() > start_ ? all.substr(start_) : std::string();
}

std::vector<std::string> DebugOutputCapture::Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace Quibs::Testing
