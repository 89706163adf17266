/*
 * Runs ParseDecimal over tables of texts and checks that it gives either the exact value or
 * nothing. The default form takes digits alone, while the sign and maxLength options widen or
 * narrow what is accepted. The range is inclusive at both ends and applies whatever the form.
 */
#include "text/decimal_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace Quibs {
namespace {

// The negative limit is one further from zero than the positive one, so its digits alone do not
// fit an int64_t.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(DecimalNumberTest, DigitsOnly) {
    // "-5" is refused although -10 to 10 would allow it, so the sign itself is the reason. Leading
    // zeros are harmless at any length here.
    const struct {
        std::string_view text;
        int64_t min;
        int64_t max;
        std::optional<int64_t> expected;
        // The row's own line, since every row fails at the same EXPECT_EQ.
        int line;
    } cases[] = {
        {"35000", 1, 65535, 35000, __LINE__},
        {"1", 1, 65535, 1, __LINE__},
        {"65535", 1, 65535, 65535, __LINE__},
        {"0", 1, 65535, std::nullopt, __LINE__},
        {"65536", 1, 65535, std::nullopt, __LINE__},
        {"0", 0, 65535, 0, __LINE__},
        {"007", 0, 65535, 7, __LINE__},
        {"", 0, 65535, std::nullopt, __LINE__},
        {"-0", 0, 65535, std::nullopt, __LINE__},
        {"-5", -10, 10, std::nullopt, __LINE__},
        {"+5", 0, 10, std::nullopt, __LINE__},
        {" 5", 0, 10, std::nullopt, __LINE__},
        {"5 ", 0, 10, std::nullopt, __LINE__},
        {"5x", 0, 10, std::nullopt, __LINE__},
        {"0x5", 0, 10, std::nullopt, __LINE__},
        {"5.0", 0, 10, std::nullopt, __LINE__},
        {std::string_view("5\0", 2), 0, 10, std::nullopt, __LINE__},
        {"9223372036854775807", 0, kMax, kMax, __LINE__},
        {"9223372036854775808", 0, kMax, std::nullopt, __LINE__},
        {"99999999999999999999999", 0, kMax, std::nullopt, __LINE__},
        {"00000000000000000000000000000042", 0, 100, 42, __LINE__},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text, c.min, c.max), c.expected) << "line " << c.line;
    }
}

TEST(DecimalNumberTest, SignAsOnACommandLine) {
    const struct {
        std::string_view text;
        std::optional<int64_t> expected;
        int line;
    } cases[] = {
        {"-5", -5, __LINE__},
        {"+5", 5, __LINE__},
        {"-0", 0, __LINE__},
        {"+0", 0, __LINE__},
        {"-", std::nullopt, __LINE__},
        {"+", std::nullopt, __LINE__},
        {"+-5", std::nullopt, __LINE__},
        {"-+5", std::nullopt, __LINE__},
        {"--5", std::nullopt, __LINE__},
        {"++5", std::nullopt, __LINE__},
        {"- 5", std::nullopt, __LINE__},
        {"-9223372036854775808", kMin, __LINE__},
        {"-9223372036854775809", std::nullopt, __LINE__},
        {"+9223372036854775807", kMax, __LINE__},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text, kMin, kMax, {.sign = true}), c.expected) << "line " << c.line;
    }
    // An accepted sign does not lift the range: -1 is well formed but below 0.
    EXPECT_EQ(ParseDecimal("-1", 0, 10, {.sign = true}), std::nullopt);
}

TEST(DecimalNumberTest, LengthCountsEveryCharacter) {
    const DecimalForm five{.maxLength = 5};
    // Leading zeros count: "00080" has five characters and gives 80, while "000080" has six and is
    // refused for the same value.
    EXPECT_EQ(ParseDecimal("00080", 1, 65535, five), 80);
    EXPECT_EQ(ParseDecimal("000080", 1, 65535, five), std::nullopt);
    EXPECT_EQ(ParseDecimal("99999", 0, 99999, five), 99999);
    // The sign counts too: "+1234" fills the five characters, and "+12345" is one too long
    // although 12345 is in range.
    EXPECT_EQ(ParseDecimal("+1234", -99999, 99999, {.sign = true, .maxLength = 5}), 1234);
    EXPECT_EQ(ParseDecimal("+12345", -99999, 99999, {.sign = true, .maxLength = 5}), std::nullopt);
}

}  // namespace
}  // namespace Quibs
