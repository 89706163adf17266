/*
 * Checks the two case tables and the functions that map single letters and compare strings without
 * regard to case. The tables are parallel: row i pairs LowerCaseLetters[i] with
 * UpperCaseLetters[i]. One test checks their shape, the next compares the rows with towupper apart
 * from a few deliberate pairings, and the last two check chosen lookups and string comparisons.
 */
#include "text/case_letters.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>

namespace Quibs {
namespace {

// The two pairings that differ from the simple uppercase mapping on purpose.
bool IsNamedExceptionRow(char16_t lower) { return lower == 0x0258 || (lower >= 0x10D0 && lower <= 0x10F5); }

TEST(CaseLettersTest, TablesHold666RowsEndingWithZero) {
    EXPECT_EQ(LowerCaseLetters.size(), 667u);
    // The entry after the 666 rows is zero in both tables, which is why no row before it may hold
    // a zero.
    EXPECT_EQ(LowerCaseLetters[666], 0);
    EXPECT_EQ(UpperCaseLetters[666], 0);
    for (int32_t i = 0; i < CaseLetterCount; ++i) {
        EXPECT_NE(LowerCaseLetters[i], 0);
        EXPECT_NE(UpperCaseLetters[i], 0);
        if (i > 0) {
            // Strictly rising order also rules out a duplicate lowercase letter. The uppercase
            // column has no such rule, since 'I' stands in two rows.
            EXPECT_LT(LowerCaseLetters[i - 1], LowerCaseLetters[i]) << "row " << i;
        }
    }
}

TEST(CaseLettersTest, UppercaseRowsMatchTheCLibrary) {
    // Restores the process's character classification afterwards.
    struct LocaleScope {
        // Copied, because a later setlocale call may overwrite the string returned here. The
        // destructor also runs when the test leaves early through GTEST_SKIP.
        std::string saved = std::setlocale(LC_CTYPE, nullptr);
        ~LocaleScope() { std::setlocale(LC_CTYPE, saved.c_str()); }
    } scope;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    }
    for (int32_t i = 0; i < CaseLetterCount; ++i) {
        const char16_t lower = LowerCaseLetters[i];
        if (IsNamedExceptionRow(lower)) {
            continue;
        }
        EXPECT_EQ(static_cast<wint_t>(UpperCaseLetters[i]), std::towupper(lower))
            << std::hex << "U+" << static_cast<uint32_t>(lower);
    }
}

TEST(CaseLettersTest, NamedPairingsAndLookups) {
    const struct {
        char16_t lower;
        char16_t upper;
    } pairs[] = {{0x0258, 0x018E}, {0x10D0, 0x10A0}, {0x10F5, 0x10C5}, {0x00FF, 0x0178},
                 {0x0131, u'I'},   {0x1F80, 0x1F88}, {u'z', u'Z'},     {0xFF41, 0xFF21}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(UpperCaseLetter(pair.lower), pair.upper);
    }
    EXPECT_EQ(LowerCaseLetter(u'I'), u'i');  // the first of the two rows holding 'I'
    EXPECT_EQ(LowerCaseLetter(0x018E), 0x0258);
    EXPECT_EQ(LowerCaseLetter(0x10A0), 0x10D0);
    // A character with no row to map it comes back unchanged.
    EXPECT_EQ(LowerCaseLetter(u'5'), u'5');
    EXPECT_EQ(UpperCaseLetter(0x0130), 0x0130);
}

// A default-constructed string equals both a null and an empty text. A prefix is not a match:
// "abc" and "abcd" differ in either order.
TEST(CaseLettersTest, EqualsIgnoreCase) {
    const struct {
        const char16_t* string;  // null: a default-constructed string
        const char16_t* text;
        bool expected;
    } cases[] = {
        {u"Alpha", u"aLPHA", true}, {u"\u00C4BC", u"\u00E4bc", true},
        {u"abc", u"abcd", false},   {u"abcd", u"abc", false},
        {u"abc", u"abd", false},    {u"\u0410\u0411", u"\u0430\u0431", true},
        {nullptr, nullptr, true},   {nullptr, u"", true},
        {nullptr, u"a", false},     {u"a", nullptr, false},
    };
    for (const auto& c : cases) {
        const WideString string(c.string);
        EXPECT_EQ(EqualsIgnoreCase(string, c.text), c.expected);
    }
    // Length 1 without a buffer is not length 0: it differs from a null text but equals u"".
    const WideString lengthOne = WideString::FromBytes("");
    EXPECT_FALSE(EqualsIgnoreCase(lengthOne, nullptr));
    EXPECT_TRUE(EqualsIgnoreCase(lengthOne, u""));
}

}  // namespace
}  // namespace Quibs
