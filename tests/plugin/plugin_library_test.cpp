// The built library as the game's loader sees it: the two entry points and nothing else
// exported, and nothing needed that a player's computer may lack.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kvrelay_version.h"
#include "telemetry/plugin_identity.h"
#include "support/child_process.h"

namespace Quibs::Testing {
namespace {

// Checks the built plugin as a file, without loading it: nm and readelf list what it exports and
// needs, and its raw bytes are searched for its identity. The nm listings go through Words, which
// takes one field from each line: the one at the zero-based column, or the last one when the row
// is shorter, so that a short row is still checked. A blank line adds nothing.
std::vector<std::string> Words(const std::string& text, size_t column) {
    std::vector<std::string> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; fields >> field;) {
            row.push_back(field);
        }
        if (row.size() > column) {
            words.push_back(row[column]);
        } else if (!row.empty()) {
            words.push_back(row.back());
        }
    }
    return words;
}

TEST(PluginLibraryTest, ExportsOnlyTheTwoEntryPoints) {
    const auto nm = ChildProcess::Run("/usr/bin/nm", {"-D", "--defined-only", KVRELAY_PLUGIN_PATH});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    // A defined symbol's row is address, type letter and name, so the name is in column 2. nm
    // sorts by name, so the list can be compared in order.
    EXPECT_EQ(Words(nm.out, 2), (std::vector<std::string>{"scs_telemetry_init", "scs_telemetry_shutdown"})) << nm.out;
}

TEST(PluginLibraryTest, CarriesItsIdentityAndVersion) {
    std::ifstream file(KVRELAY_PLUGIN_PATH, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The closing zero byte is part of the search: without it a library of version 1.2.3 would
    // also pass for 1.2.
    const std::string identity = std::string(PluginIdentity::Prefix) + KVRELAY_VERSION + '\0';
    EXPECT_NE(bytes.find(identity), std::string::npos);
}

TEST(PluginLibraryTest, NeedsOnlyTheCLibraryAndAllocatesNothing) {
    const auto readelf = ChildProcess::Run("/usr/bin/readelf", {"-d", KVRELAY_PLUGIN_PATH});
    ASSERT_EQ(readelf.exitCode, 0) << readelf.err;
    std::istringstream lines(readelf.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") != std::string::npos) {
            const bool cLibrary =
                line.find("[libc.so.6]") != std::string::npos || line.find("[libm.so.6]") != std::string::npos;
            EXPECT_TRUE(cLibrary) << line;
        }
    }
    // Sanitizer builds put their runtime's hooks in; the imports are the plain build's to check.
#if !defined(KVRELAY_SANITIZED)
    const auto nm = ChildProcess::Run("/usr/bin/nm", {"-D", "--undefined-only", KVRELAY_PLUGIN_PATH});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    // An undefined symbol has no address, so its row is the letter U and the name, now in column
    // 1.
    for (const std::string& symbol : Words(nm.out, 1)) {
        // "free@" includes the start of the version mark so that freeaddrinfo passes; "_Zn" begins
        // the mangled names of operator new, such as _Znwm.
        for (const char* forbidden : {"malloc", "calloc", "realloc", "free@", "_Zn", "__cxa_throw", "pthread_"}) {
            EXPECT_EQ(symbol.find(forbidden), std::string::npos) << symbol << " imported";
        }
    }
#endif
}

}  // namespace
}  // namespace Quibs::Testing
