/*
 * Checks how an options file's text turns into a list of arguments, an error or notes, first on
 * strings in memory through FromText and then on a real path through Read. A table drives the
 * first part, where a row holds a whole file's text and the exact result it must give. The second
 * part covers what Read adds: whether a file was there at all, and the file's path in front of an
 * error.
 */
#include "relay/options_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// What players write into the service's options file, and what the relay takes from it.
TEST(OptionsFileTest, EveryFormIsTakenOrRefusedWithItsLine) {
    struct Case {
        // Printed after a failed comparison, to tell which row it belongs to.
        const char* what;
        std::string text;
        // The value split at runs of blanks, so "--web   --port 35001" gives three entries. Empty
        // whenever error is set: in the row with WEB=1 the good first line is given up too.
        std::vector<std::string> options;
        std::string error;
        // What was tolerated on the way. A note does not stop the options from being taken.
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"the documented form", "KVRELAY_OPTIONS=--web\n", {"--web"}, "", {}},
        {"several options, blanks around",
         "  KVRELAY_OPTIONS = --web   --port 35001  \n",
         {"--web", "--port", "35001"},
         "",
         {}},
        {"comments and empty lines",
         "# the relay's options\n\n; also a comment\nKVRELAY_OPTIONS=--web\n",
         {"--web"},
         "",
         {}},
        {"an empty value: no options", "KVRELAY_OPTIONS=\n", {}, "", {}},
        {"no line at all", "# nothing yet\n", {}, "", {}},
        {"as a shell would have it", "export KVRELAY_OPTIONS=--web\n", {"--web"}, "", {"line 1: 'export' was dropped"}},
        {"quoted",
         "KVRELAY_OPTIONS=\"--web --port 35001\"\n",
         {"--web", "--port", "35001"},
         "",
         {"line 1: the quotes around the value were dropped"}},
        {"single quotes",
         "KVRELAY_OPTIONS='--web'\n",
         {"--web"},
         "",
         {"line 1: the quotes around the value were dropped"}},
        {"a byte-order mark, as some editors write",
         "\xEF\xBB\xBFKVRELAY_OPTIONS=--web\n",
         {"--web"},
         "",
         {"a byte-order mark at the start was dropped"}},
        {"Windows line ends", "KVRELAY_OPTIONS=--web\r\n", {"--web"}, "", {}},
        {"the options alone",
         "--web --port 35001\n",
         {"--web", "--port", "35001"},
         "",
         {"line 1 has no KVRELAY_OPTIONS=: taken as the options"}},
        {"a second line takes the place of the first",
         "KVRELAY_OPTIONS=--web\nKVRELAY_OPTIONS=--port 35001\n",
         {"--port", "35001"},
         "",
         {"line 2 takes the place of the options before it"}},
        {"another variable",
         "KVRELAY_OPTIONS=--web\nWEB=1\n",
         {},
         "line 2: 'WEB=1' is not an options line; write KVRELAY_OPTIONS=--web (with the options you want) on one line",
         {}},
        {"a misspelt name",
         "KVRELAY_OPTION=--web\n",
         {},
         "line 1: 'KVRELAY_OPTION=--web' is not an options line; write KVRELAY_OPTIONS=--web (with the options you "
         "want) on one line",
         {}},
        {"control characters are shown, not passed",
         "\x1b[2J\n",
         {},
         "line 1: '\\x1b[2J' is not an options line; write KVRELAY_OPTIONS=--web (with the options you want) on one "
         "line",
         {}},
    };
    for (const Case& c : cases) {
        // All three parts are compared in full, so a note too many fails a row just as a missing
        // one does.
        const OptionsFile::Result result = OptionsFile::FromText(c.text);
        EXPECT_EQ(result.options, c.options) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(result.notes, c.notes) << c.what;
    }
}

TEST(OptionsFileTest, AMissingFileGivesNoOptionsAndNoError) {
    Quibs::Testing::TempDir dir;
    // Needs a directory that holds no file named options yet; the same path is read again once the
    // file is written.
    const OptionsFile::Result missing = OptionsFile::Read(dir.Path("options"));
    EXPECT_FALSE(missing.found);
    EXPECT_TRUE(missing.options.empty());
    EXPECT_TRUE(missing.error.empty());
    {
        std::FILE* file = std::fopen(dir.Path("options").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("WHAT=ever\n", file);
        // Closing flushes the buffered text; without it the Read below could find an empty file.
        std::fclose(file);
    }
    const OptionsFile::Result wrong = OptionsFile::Read(dir.Path("options"));
    EXPECT_TRUE(wrong.found);
    EXPECT_EQ(wrong.error, "the options file " + dir.Path("options") +
                               ", line 1: 'WHAT=ever' is not an options line; write KVRELAY_OPTIONS=--web (with the "
                               "options you want) on one line");
}

}  // namespace
