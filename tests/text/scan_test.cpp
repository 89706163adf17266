/*
 * Checks Scan, which walks an input text along a format, stores converted values through the given
 * pointers and returns how many it stored. Most cases fill the targets with a marker value first,
 * so that a conversion that fails can be seen to leave its target alone. The later tests cover
 * targets that are null, missing or of another kind, and empty input or formats.
 */
#include "text/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Quibs {
namespace {

// The length includes the terminator, which is left out of the result.
std::u16string Text(const WideString& s) {
    if (s.Data() == nullptr || s.Length() < 1) {
        return {};
    }
    return std::u16string(s.Data(), static_cast<size_t>(s.Length() - 1));
}

TEST(ScanTest, DottedAddresses) {
    const struct {
        const char16_t* input;
        int32_t expected;
        int32_t values[4];
    } cases[] = {
        {u"192.168.1.10", 4, {192, 168, 1, 10}},
        {u"example.com", 0, {-1, -1, -1, -1}},
        {u"a1.b2.c3.d4", 4, {1, 2, 3, 4}},
        {u"10.0", 2, {10, 0, -1, -1}},
    };
    for (const auto& c : cases) {
        // "%d" passes over characters that are not digits, so "a1.b2.c3.d4" yields four numbers.
        // After "10.0" the last two entries still hold -1.
        int32_t v[4] = {-1, -1, -1, -1};
        EXPECT_EQ(Scan(WideString(c.input), u"%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]), c.expected);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v[i], c.values[i]);
        }
    }
}

TEST(ScanTest, Integers) {
    // A '-' met while "%d" skips ahead still counts, even apart from the digits, so "-x5" gives
    // -5. 4294967297 is 2^32 + 1 and wraps to 1. A value of 99 means that nothing was stored.
    const struct {
        const char16_t* input;
        const char16_t* format;
        int32_t expected;
        int64_t value;
    } cases[] = {
        {u"x-5", u"%d", 1, -5},  {u"-x5", u"%d", 1, -5}, {u"4294967297", u"%d", 1, 1},  // wraps in 32 bits
        {u"abc", u"%d", 0, 99},  {u"12x", u"%u", 1, 12}, {u"x12", u"%u", 0, 99},        // no skipping for %u
        {u"ff", u"%x", 1, 0xFF}, {u"zz", u"%X", 0, 99},  {u"v=-9000000000", u"v=%l", 1, -9000000000},
        {u"5d", u"%ld", 1, 5},  // only the 'l' is consumed; the trailing 'd' is never matched
    };
    for (const auto& c : cases) {
        int64_t value = 99;
        EXPECT_EQ(Scan(WideString(c.input), c.format, &value), c.expected) << std::string(c.format, c.format + 2);
        EXPECT_EQ(value, c.value);
    }

    uint32_t hex = 0;
    int32_t after = 0;
    // The '-' in the format uses up the one in the input, so the second number is 7 and not -7.
    EXPECT_EQ(Scan(WideString(u"Ab-7"), u"%xu-%d", &hex, &after), 2);  // the 'u' belongs to "%xu"
    EXPECT_EQ(hex, 0xABu);
    EXPECT_EQ(after, 7);

    uint64_t wide = 0;
    // Ten hex digits need 40 bits and must reach the 64-bit target whole.
    EXPECT_EQ(Scan(WideString(u"DEADBEEF12"), u"%XU", &wide), 1);
    EXPECT_EQ(wide, 0xDEADBEEF12u);
    EXPECT_EQ(Scan(WideString(u"n=18446744073709551615"), u"%lu", &wide), 1);
    EXPECT_EQ(wide, std::numeric_limits<uint64_t>::max());
}

TEST(ScanTest, RealNumbers) {
    float single = 0;
    EXPECT_EQ(Scan(WideString(u"t=-1.5s"), u"%f", &single), 1);
    EXPECT_EQ(single, -1.5f);
    // A number may start with its decimal point.
    EXPECT_EQ(Scan(WideString(u"x.25"), u"%f", &single), 1);
    EXPECT_EQ(single, 0.25f);
    double dbl = 0;
    EXPECT_EQ(Scan(WideString(u"1.2.3"), u"%lf", &dbl), 1);  // at most one '.'
    EXPECT_DOUBLE_EQ(dbl, 1.2);
    EXPECT_EQ(Scan(WideString(u"none"), u"%lf", &dbl), 0);
}

TEST(ScanTest, CharactersAndTexts) {
    char first = 0;
    char second = 0;
    // "%c" reads the current character without moving past it, so both targets receive 'a'.
    EXPECT_EQ(Scan(WideString(u"ab"), u"%c%c", &first, &second), 2);
    EXPECT_EQ(first, 'a');
    EXPECT_EQ(second, 'a');

    WideString text;
    EXPECT_EQ(Scan(WideString(u"12ab"), u"%s", &text), 1);
    EXPECT_EQ(Text(text), u"12ab");

    WideString key;
    WideString value;
    int32_t number = 0;
    // A "%s" stops at the literal that follows it in the format: '=' ends the key and ';' ends the
    // value.
    EXPECT_EQ(Scan(WideString(u"key=value;7"), u"%s=%s;%d", &key, &value, &number), 3);
    EXPECT_EQ(Text(key), u"key");
    EXPECT_EQ(Text(value), u"value");
    EXPECT_EQ(number, 7);

    // A long input cannot overrun the target: it is a WideString.
    const std::u16string longText(5000, u'w');
    // The target still holds "12ab" from above, so this also shows that "%s" replaces old text
    // instead of appending.
    EXPECT_EQ(Scan(WideString(longText.c_str()), u"%s", &text), 1);
    EXPECT_EQ(Text(text), longText);
}

TEST(ScanTest, SkippedMissingAndMismatchedTargets) {
    int32_t b = 0;
    // The '.' in the format moves past the unread '1', so b receives 2, and the count leaves out
    // the null target.
    EXPECT_EQ(Scan(WideString(u"1.2"), u"%d.%d", nullptr, &b), 1);  // the null target reads nothing
    EXPECT_EQ(b, 2);

    int32_t a = 0;
    EXPECT_EQ(Scan(WideString(u"3 4"), u"%d %d", &a), 1);  // a missing target is skipped
    EXPECT_EQ(a, 3);

    // A target of the wrong kind is neither written nor counted: text needs a WideString, and "%f"
    // does not store into an integer.
    int32_t notText = 5;
    EXPECT_EQ(Scan(WideString(u"abc"), u"%s", &notText), 0);
    EXPECT_EQ(notText, 5);
    int32_t notReal = 5;
    EXPECT_EQ(Scan(WideString(u"1.5"), u"%f", &notReal), 0);
    EXPECT_EQ(notReal, 5);

    int64_t widened = 0;
    double real = 0;
    // An integer conversion does accept a wider integer or a double as its target.
    EXPECT_EQ(Scan(WideString(u"-7 9"), u"%d %d", &widened, &real), 2);
    EXPECT_EQ(widened, -7);
    EXPECT_EQ(real, 9.0);
}

TEST(ScanTest, EmptyInputOrFormat) {
    int32_t v = 0;
    EXPECT_EQ(Scan(WideString(), u"%d", &v), 0);
    EXPECT_EQ(Scan(WideString::FromBytes(""), u"%d", &v), 0);
    EXPECT_EQ(Scan(WideString(u"1"), nullptr, &v), 0);
    EXPECT_EQ(Scan(WideString(u"1"), u"", &v), 0);
    EXPECT_EQ(Scan(WideString(u"12"), u"%", &v), 0);
    // The missing literal ends the scan, or "%d" would have read 12.
    EXPECT_EQ(Scan(WideString(u"12"), u"x%d", &v), 0);   // literal not found
    EXPECT_EQ(Scan(WideString(u"12"), u"%q%d", &v), 1);  // unknown conversion takes no target
    EXPECT_EQ(v, 12);
}

}  // namespace
}  // namespace Quibs
