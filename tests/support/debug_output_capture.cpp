/*
 * Remembers the size of a log file shared by the whole process, and later returns what lies beyond
 * that offset. The first capture creates the file and points QUIBS_DEBUG_OUTPUT at it; each read
 * loads the file anew.
 */
#include "support/debug_output_capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace Quibs::Testing {

namespace {

// The capture file of this process; its folder is removed at process exit.
const std::string& CapturePath() {
    // Declared before path, whose initializer needs the folder to exist.
    static TempDir folder;
    static const std::string path = [] {
        const std::string file = folder.Path("debug_output.log");
        std::ofstream(file, std::ios::binary).flush();  // exists, empty, from the start
        setenv("QUIBS_DEBUG_OUTPUT", ("file:" + file).c_str(), 1);
        return file;
    }();
    return path;
}

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
    const std::string& path = CapturePath();
    const char* setting = getenv("QUIBS_DEBUG_OUTPUT");
    if (setting == nullptr || std::string(setting) != "file:" + path) {
        ADD_FAILURE() << "QUIBS_DEBUG_OUTPUT was changed after the first capture";
    }
    start_ = ReadText(path).size();
}

std::string DebugOutputCapture::Text() const {
    const std::string all = ReadText(CapturePath());
    // With start_ 120 and 150 bytes in the file, this gives the last 30; substr would throw if the
    // file had shrunk below start_.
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
