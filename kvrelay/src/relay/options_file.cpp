/*
 * Turns the text of an options file into a list of words, one line at a time. Read loads the whole
 * file, leaves the parsing to FromText and puts the path in front of any error that comes back. In
 * FromText a line is trimmed, skipped when blank or a comment, stripped of a leading export, and
 * then either yields a value or ends the parse with an error.
 */
#include "relay/options_file.h"

#include "console/visible_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr char kName[] = "KVRELAY_OPTIONS";

std::string Trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

OptionsFile::Result OptionsFile::Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Result result;
        // A missing file leaves found false and error empty, which tells it apart from a file that
        // is there but did not open.
        if (errno != ENOENT) {
            result.found = true;
            result.error = "the options file " + path + " cannot be read: " + std::strerror(errno);
        }
        return result;
    }
    std::ostringstream text;
    text << file.rdbuf();
    Result result = FromText(text.str());
    result.found = true;
    if (!result.error.empty()) result.error = "the options file " + path + ", " + result.error;
    return result;
}

OptionsFile::Result OptionsFile::FromText(const std::string& text) {
    Result result;
    result.found = true;
    std::string body = text;
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) {
        body.erase(0, 3);
        result.notes.push_back("a byte-order mark at the start was dropped");
    }
    std::istringstream lines(body);
    int number = 0;
    bool given = false;
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.rfind("export ", 0) == 0 || line.rfind("export\t", 0) == 0) {
            line = Trimmed(line.substr(7));
            result.notes.push_back("line " + std::to_string(number) + ": 'export' was dropped");
        }
        std::string value;
        // Blanks may stand around the equals sign: "KVRELAY_OPTIONS = --web" leaves "= --web"
        // after the name, and then "--web". A longer name such as KVRELAY_OPTIONS_X=1 leaves
        // "_X=1", which does not start with the sign, so the line is refused. The - 1 takes off
        // the terminating zero that sizeof counts.
        if (line.rfind(kName, 0) == 0 && Trimmed(line.substr(sizeof kName - 1)).rfind('=', 0) == 0) {
            value = Trimmed(Trimmed(line.substr(sizeof kName - 1)).substr(1));
            // A lone quote character is its own front and back; the size test keeps it from
            // passing as a pair and making size() - 2 wrap around.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
                result.notes.push_back("line " + std::to_string(number) + ": the quotes around the value were dropped");
            }
        } else if (line.rfind("--", 0) == 0) {
            value = line;
            result.notes.push_back("line " + std::to_string(number) + " has no " + kName + "=: taken as the options");
        } else {
            // Options taken from an earlier line are dropped too, so a refused text yields none.
            result.options.clear();
            result.error = "line " + std::to_string(number) + ": '" + VisibleText(line) +
                           "' is not an options line; write " + kName +
                           "=--web (with the options you want) on one line";
            return result;
        }
        if (given) {
            result.notes.push_back("line " + std::to_string(number) + " takes the place of the options before it");
        }
        given = true;
        result.options = Words(value);
    }
    return result;
}
