/*
 * Checks the formatter's output, its argument conversions and the growth of its result buffer.
 * Results are WideStrings, which Text turns into std::u16string for comparison; where the C
 * library should agree, CFormat produces the reference and Widen brings it to the same type.
 * Several rules differ from printf on purpose of the tests' expectations, such as "%l" being a
 * whole conversion, so those cases spell out their text instead. Formats that end early are passed
 * as exactly sized heap copies.
 */
#include "text/format.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quibs {
namespace {

// Length() counts the terminator, so one is taken off. A string without a buffer, or with a length
// below 1, reads as empty.
std::u16string Text(const WideString& s) {
    if (s.Data() == nullptr || s.Length() < 1) {
        return {};
    }
    return std::u16string(s.Data(), static_cast<size_t>(s.Length() - 1));
}

// Each char is converted on its own, which is right only for ASCII, such as the numbers CFormat
// writes.
std::u16string Widen(const std::string& narrow) { return std::u16string(narrow.begin(), narrow.end()); }

template <typename... Args>
std::string CFormat(const char* format, Args... args) {
    // snprintf cuts longer output to fit. The longest text asked for here, 1e300 with 30 decimals,
    // takes 301 + 1 + 30 = 332 characters.
    char text[512];
    std::snprintf(text, sizeof(text), format, args...);
    return text;
}

// A format given as an exactly sized heap copy, so that the address sanitizer sees any read past
// its terminator.
std::unique_ptr<char16_t[]> HeapFormat(const std::u16string& format) {
    auto copy = std::make_unique<char16_t[]>(format.size() + 1);
    std::memcpy(copy.get(), format.c_str(), (format.size() + 1) * sizeof(char16_t));
    return copy;
}

struct Example {
    WideString actual;
    std::u16string expected;
    // The row's __LINE__, printed on failure because the check itself sits in a shared loop.
    int line;
};

TEST(FormatTest, Examples) {
    const WideString ab(u"ab");
    // Has a buffer holding just the terminator, unlike WideString() and FromBytes(""), so "%s"
    // meets each form of an empty string.
    const WideString emptyWithBuffer = Format(u"");
    // Rows that differ from printf: zero padding goes before the sign ("00-42"); "%l" is complete,
    // so the 'd' of "%ld" is plain text; "%c" writes nothing and takes no argument; "%f" has 15
    // decimals by default; "%.0f" drops the fraction, turning 2.7 into 2. A width that "%s" does
    // not use stays for the next number, so "%05s%d" gives "ab00007".
    const Example examples[] = {
        {Format(u"%02d:%02d:%02d.%03d", 9, 5, 7, 42), u"09:05:07.042", __LINE__},
        {Format(u"%08x", 0x1A2B), u"00001a2b", __LINE__},
        {Format(u"%X", 0xABC), u"ABC", __LINE__},
        {Format(u"%x", 0), u"0", __LINE__},
        {Format(u"%05d", -42), u"00-42", __LINE__},
        {Format(u"%02d", 123), u"123", __LINE__},
        {Format(u"%d", std::numeric_limits<int32_t>::min()), u"-2147483648", __LINE__},
        {Format(u"%u", 4294967295u), u"4294967295", __LINE__},
        {Format(u"%l ", std::numeric_limits<int64_t>::min()), u"-9223372036854775808 ", __LINE__},
        {Format(u"%lu", std::numeric_limits<uint64_t>::max()), u"18446744073709551615", __LINE__},
        {Format(u"%ld", 5), u"5d", __LINE__},
        {Format(u"%l", int64_t{-12345678901}), u"-12345678901", __LINE__},
        {Format(u"0x%08p", nullptr), u"0x00000000", __LINE__},
        {Format(u"%P", reinterpret_cast<void*>(0xabc)), u"ABC", __LINE__},
        {Format(u"%p", reinterpret_cast<void*>(0xabc)), u"abc", __LINE__},
        {Format(u"%s", static_cast<const char16_t*>(nullptr)), u"", __LINE__},
        {Format(u"%s", u""), u"", __LINE__},
        {Format(u"<%s|%S>", ab, u"cd"), u"<ab|cd>", __LINE__},
        {Format(u"%s", WideString()), u"", __LINE__},
        {Format(u"%s", WideString::FromBytes("")), u"", __LINE__},
        {Format(u"%s", emptyWithBuffer), u"", __LINE__},
        {Format(u"%f", 1.5), u"1.500000000000000", __LINE__},
        {Format(u"%.2f", 2.999), u"3.00", __LINE__},
        {Format(u"%.1f", -0.25), u"-0.3", __LINE__},
        {Format(u"%.0f", 2.7), u"2", __LINE__},
        {Format(u"%f", 0.0), u"0.000000000000000", __LINE__},
        {Format(u"%.3f", -0.0), u"-0.000", __LINE__},
        {Format(u"%f", 0.1), u"0.099999964237213", __LINE__},
        {Format(u"%.3f", 9.9996f), u"10.000", __LINE__},
        {Format(u"%.3lf %lf", 2.5, 2.5), u"2.500 2.500000000000000", __LINE__},
        {Format(u"%.2d%f", 7, 1.0), u"71.00", __LINE__},  // precision waits for the next %f
        {Format(u"%c%d", 7), u"7", __LINE__},
        {Format(u"%%"), u"%", __LINE__},
        {Format(u"100%%"), u"100%", __LINE__},
        {Format(u"%05s%d", u"ab", 7), u"ab00007", __LINE__},
        {Format(u"%5dd", 1), std::u16string(51, u'5') + u"1", __LINE__},  // pad '5', width 'd' - '0'
        {Format(u"%q%d", 3), u"3", __LINE__},                             // unknown conversion takes no argument
    };
    for (const Example& e : examples) {
        EXPECT_EQ(Text(e.actual), e.expected) << "line " << e.line;
    }
}

TEST(FormatTest, IntegerConversionsMatchTheCLibrary) {
    const int64_t values[] = {0,          1,          9,          10,        99,        1000,
                              9999,       10000,      65535,      99999999,  100000000, 123456789,
                              2147483647, -1,         -10,        -10000,    -99999999, -2147483648LL,
                              4294967295, 0x1A2B3C4D, 0xDEADBEEF, 4000000000};
    for (int64_t value : values) {
        SCOPED_TRACE(value);
        const auto s32 = static_cast<int32_t>(value);
        // The casts keep the low 32 bits: 4294967295 is tested as -1 with "%d" and as itself with
        // the unsigned conversions.
        const auto u32 = static_cast<uint32_t>(value);
        EXPECT_EQ(Text(Format(u"%d", s32)), Widen(CFormat("%d", s32)));
        EXPECT_EQ(Text(Format(u"%u", u32)), Widen(CFormat("%u", u32)));
        EXPECT_EQ(Text(Format(u"%x", u32)), Widen(CFormat("%x", u32)));
        EXPECT_EQ(Text(Format(u"%X", u32)), Widen(CFormat("%X", u32)));
        // Padding is compared for unsigned values only, since a padded negative number has its
        // sign in another place than in C.
        EXPECT_EQ(Text(Format(u"%08x", u32)), Widen(CFormat("%08x", u32)));
        EXPECT_EQ(Text(Format(u"%09u", u32)), Widen(CFormat("%09u", u32)));
    }
    const uint64_t wide[] = {0, 1, 4294967295u, 4294967296u, 10000000000000000000u, 18446744073709551615u};
    for (uint64_t value : wide) {
        EXPECT_EQ(Text(Format(u"%lu", value)), Widen(CFormat("%" PRIu64, value)));
        const auto s64 = static_cast<int64_t>(value);
        EXPECT_EQ(Text(Format(u"%l.", s64)), Widen(CFormat("%" PRId64 ".", s64)));
    }
}

TEST(FormatTest, FixedPointBeyondItsRangeIsWrittenAsTheCLibraryDoes) {
    const double values[] = {HUGE_VAL, -HUGE_VAL, NAN, 2147483648.0, -3e9, 1e38, 16777216.0};
    for (double value : values) {
        SCOPED_TRACE(value);
        // "%f" works in single precision, so the reference is narrowed too. 1e38 has no exact
        // float, and the unnarrowed double would print different digits.
        const double single = static_cast<float>(value);
        EXPECT_EQ(Text(Format(u"%.2f", value)), Widen(CFormat("%.2f", single)));
        EXPECT_EQ(Text(Format(u"%.0f", value)), Widen(CFormat("%.0f", single)));
    }
    EXPECT_EQ(Text(Format(u"%f", 3e9)), u"3000000000.000000000000000");
}

TEST(FormatTest, PrecisionIsHeldWithinTheDigitStore) {
    // '~' - '0' is 78 and '/' - '0' is -1: held to 30 and 0.
    EXPECT_EQ(Text(Format(u"%.~f", 0.5)), u"0." + std::u16string(30, u'0').replace(0, 1, u"5"));
    // "%lf" has the same limit of 30 decimals but keeps double precision.
    EXPECT_EQ(Text(Format(u"%.~lf", 0.5)), Widen(CFormat("%.30f", 0.5)));
    EXPECT_EQ(Text(Format(u"%./f", 2.7)), u"2");
    EXPECT_EQ(Text(Format(u"%.:f", 0.5)), u"0.5000000000");  // ':' - '0' is 10
}

TEST(FormatTest, LibraryFixedNotationIsCutAt255Characters) {
    const WideString text = Format(u"%.~lf", 1e300);
    // The whole part of 1e300 has 301 digits, so the cut falls before the decimal point.
    EXPECT_EQ(text.CharCount(), 255);
    EXPECT_EQ(Text(text), Widen(CFormat("%.30f", 1e300).substr(0, 255)));
}

TEST(FormatTest, AFormatEndingInsideAConversionEndsTheOutput) {
    for (const std::u16string format : {u"ab%", u"ab%.", u"ab%0", u"ab%.3", u"ab%08"}) {
        auto heap = HeapFormat(format);
        EXPECT_EQ(Text(Format(heap.get(), 1)), u"ab") << std::string(format.begin(), format.end());
    }
    // "%l" at the end is a complete conversion.
    auto heap = HeapFormat(u"%l");
    EXPECT_EQ(Text(Format(heap.get(), int64_t{-5})), u"-5");
}

TEST(FormatTest, MissingArgumentsWriteNothing) {
    // Text between the conversions is still written when the arguments run out.
    EXPECT_EQ(Text(Format(u"[%d|%s|%f|%lf|%l|%lu|%p|%x]")), u"[|||||||]");
    EXPECT_EQ(Text(Format(u"%d %d", 1)), u"1 ");
}

TEST(FormatTest, ArgumentsOfAnotherKindConvert) {
    // Real numbers are clamped to the target range (-1e12 becomes the smallest int32_t), while
    // integers keep their low bits (0x100000005 becomes 5). Widening follows the argument's own
    // sign: 4294967295u stays positive under "%l", and -1 fills all 64 bits under "%p". Text given
    // to "%d" counts as 0, and a number given to "%s" writes nothing.
    const Example examples[] = {
        {Format(u"%.1f", 3), u"3.0", __LINE__},
        {Format(u"%.1lf", uint64_t{5}), u"5.0", __LINE__},
        {Format(u"%d", u"text"), u"0", __LINE__},
        {Format(u"%d", 2.9), u"2", __LINE__},
        {Format(u"%d", -1e12), u"-2147483648", __LINE__},
        {Format(u"%u", -1), u"4294967295", __LINE__},
        {Format(u"%d", int64_t{0x100000005}), u"5", __LINE__},
        {Format(u"%l", 4294967295u), u"4294967295", __LINE__},
        {Format(u"%l", -7), u"-7", __LINE__},
        {Format(u"%s", 42), u"", __LINE__},
        {Format(u"%x", u'A'), u"41", __LINE__},
        {Format(u"%p", -1), u"ffffffffffffffff", __LINE__},
    };
    for (const Example& e : examples) {
        EXPECT_EQ(Text(e.actual), e.expected) << "line " << e.line;
    }
}

TEST(FormatTest, BufferStartsAt64UnitsAndGrowsBy64) {
    struct Case {
        size_t units;
        uint32_t capacity;
    };
    // Capacity includes the terminator: 63 units need 64 and fit the first block, while 64 units
    // need 65 and take a second one.
    for (const Case& c : {Case{0, 64}, Case{63, 64}, Case{64, 128}, Case{127, 128}, Case{200, 256}}) {
        const std::u16string text(c.units, u'z');
        for (const WideString& result : {Format(text.c_str()), Format(u"%s", text.c_str())}) {
            EXPECT_EQ(result.Length(), static_cast<int32_t>(c.units) + 1);
            EXPECT_EQ(result.Capacity(), c.capacity);
            EXPECT_EQ(Text(result), text);
        }
    }
    // 77 zeros, the digit and the terminator make 79 units, so padding makes the buffer grow as
    // text does.
    const WideString padded = Format(u"%0~d", 1);  // width '~' - '0' = 78
    EXPECT_EQ(padded.Length(), 79);
    EXPECT_EQ(padded.Capacity(), 128u);
}

TEST(FormatTest, NullFormat) {
    // A null format gives a string without a buffer, whereas an empty format gives one that holds
    // a terminator.
    const WideString none = Format(static_cast<const char16_t*>(nullptr), 1);
    EXPECT_EQ(none.Data(), nullptr);
    EXPECT_EQ(none.Length(), 0);

    const WideString empty = Format(u"");
    ASSERT_NE(empty.Data(), nullptr);
    EXPECT_EQ(empty.Length(), 1);

    WideString target(u"kept");
    // A null format leaves the target's old text in place.
    AssignFormat(target, nullptr, 1);
    EXPECT_EQ(Text(target), u"kept");
    AssignFormat(target, u"%d-%s", 12, WideString(u"x"));
    EXPECT_EQ(Text(target), u"12-x");
}

TEST(FormatTest, FormatListPassesArgumentsOn) {
    // FormatList takes a ready-made argument array, the form a caller uses to hand on arguments it
    // was given.
    const FormatArgument arguments[] = {7, u"seven"};
    EXPECT_EQ(Text(FormatList(u"%d %s", arguments)), u"7 seven");
    const WideString format(u"%03u");
    EXPECT_EQ(Text(Format(format, 5u)), u"005");
}

}  // namespace
}  // namespace Quibs
