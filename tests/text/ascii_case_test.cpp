/*
 * Checks that lowering and comparing text change or ignore the case of A to Z only, and leave
 * every other byte as it is.
 */
#include "text/ascii_case.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace Quibs {
namespace {

TEST(AsciiCaseTest, LowersAsciiLettersOnly) {
    // The counter is an int because a char cannot reach 256; the upper half covers bytes that are
    // negative where char is signed.
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        const char expected = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : byte;
        EXPECT_EQ(AsciiLower(byte), expected) << c;
    }
    EXPECT_EQ(AsciiLower(std::string_view("Hyper-V Virtual Ethernet Adapter #2")),
              "hyper-v virtual ethernet adapter #2");
    // Both UTF-8 bytes of the first letter stay, as do the neighbours of the two letter ranges.
    EXPECT_EQ(AsciiLower(std::string_view("\xC3\x84RGER @[`{")), "\xC3\x84rger @[`{");  // "ÄRGER"
    EXPECT_EQ(AsciiLower(std::string_view()), "");
}

TEST(AsciiCaseTest, Equality) {
    const struct {
        std::string_view a;
        std::string_view b;
        bool expected;
    } cases[] = {
        {"", "", true},
        {"Game.Path", "game.path", true},
        {"C:\\Program Files\\KVRELAY.EXE", "c:\\program files\\kvrelay.exe", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
    };
    // Both orders must agree, whichever text is longer.
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace Quibs
