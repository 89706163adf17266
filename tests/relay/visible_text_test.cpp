/*
 * Runs VisibleText over a table of raw strings and the printable form expected for each.
 */
#include "console/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VisibleTextTest, ControlCharactersAreShownNeverPassed) {
    struct Case {
        // A std::string, since the nul case holds 8 bytes (3 + 1 + 4) and a C string would end at
        // the zero.
        std::string text;
        std::string visible;
    };
    // The csi text is split because a hex escape would also swallow the 2 after \x9b.
    const Case cases[] = {
        {"enp3s0", "enp3s0"},
        {"", ""},
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},  // clear screen, colours
        {"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"Wi-Fi \xc3\xa9t\xc3\xa9", "Wi-Fi \xc3\xa9t\xc3\xa9"},  // UTF-8 letters pass
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009b2J"},                  // the C1 introducer as UTF-8
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // not a control character
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleText(c.text), c.visible) << c.text;
    }
}

}  // namespace
