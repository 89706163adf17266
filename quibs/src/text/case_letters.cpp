#include "text/case_letters.h"

#include <algorithm>

namespace Quibs {

namespace {

// The lowercase letters as runs: every `step`-th code point from `first` to `last`, each paired with
// the code point `delta` away. Runs are in ascending order and split wherever the delta changes.
struct CaseRun {
    char16_t first;
    char16_t last;
    int32_t step;
    int32_t delta;
};

constexpr CaseRun kCaseRuns[] = {
    // Basic Latin, Latin-1 Supplement
    {0x0061, 0x007A, 1, -32},
    {0x00E0, 0x00F6, 1, -32},
    {0x00F8, 0x00FE, 1, -32},
    {0x00FF, 0x00FF, 1, 121},
    // Latin Extended-A
    {0x0101, 0x012F, 2, -1},
    {0x0131, 0x0131, 1, -232},
    {0x0133, 0x0137, 2, -1},
    {0x013A, 0x0148, 2, -1},
    {0x014B, 0x0177, 2, -1},
    {0x017A, 0x017E, 2, -1},
    // Latin Extended-B
    {0x0183, 0x0185, 2, -1},
    {0x0188, 0x0188, 1, -1},
    {0x018C, 0x018C, 1, -1},
    {0x0192, 0x0192, 1, -1},
    {0x0199, 0x0199, 1, -1},
    {0x01A1, 0x01A5, 2, -1},
    {0x01A8, 0x01A8, 1, -1},
    {0x01AD, 0x01AD, 1, -1},
    {0x01B0, 0x01B0, 1, -1},
    {0x01B4, 0x01B6, 2, -1},
    {0x01B9, 0x01B9, 1, -1},
    {0x01BD, 0x01BD, 1, -1},
    {0x01C6, 0x01C6, 1, -2},
    {0x01C9, 0x01C9, 1, -2},
    {0x01CC, 0x01CC, 1, -2},
    {0x01CE, 0x01DC, 2, -1},
    {0x01DF, 0x01EF, 2, -1},
    {0x01F3, 0x01F3, 1, -2},
    {0x01F5, 0x01F5, 1, -1},
    {0x01FB, 0x0217, 2, -1},
    // IPA Extensions (U+0258 pairs with U+018E)
    {0x0253, 0x0253, 1, -210},
    {0x0254, 0x0254, 1, -206},
    {0x0257, 0x0257, 1, -205},
    {0x0258, 0x0259, 1, -202},
    {0x025B, 0x025B, 1, -203},
    {0x0260, 0x0260, 1, -205},
    {0x0263, 0x0263, 1, -207},
    {0x0268, 0x0268, 1, -209},
    {0x0269, 0x0269, 1, -211},
    {0x026F, 0x026F, 1, -211},
    {0x0272, 0x0272, 1, -213},
    {0x0275, 0x0275, 1, -214},
    {0x0283, 0x0283, 1, -218},
    {0x0288, 0x0288, 1, -218},
    {0x028A, 0x028B, 1, -217},
    {0x0292, 0x0292, 1, -219},
    // Greek
    {0x03AC, 0x03AC, 1, -38},
    {0x03AD, 0x03AF, 1, -37},
    {0x03B1, 0x03C1, 1, -32},
    {0x03C3, 0x03CB, 1, -32},
    {0x03CC, 0x03CC, 1, -64},
    {0x03CD, 0x03CE, 1, -63},
    {0x03E3, 0x03EF, 2, -1},
    // Cyrillic
    {0x0430, 0x044F, 1, -32},
    {0x0451, 0x045C, 1, -80},
    {0x045E, 0x045F, 1, -80},
    {0x0461, 0x0481, 2, -1},
    {0x0491, 0x04BF, 2, -1},
    {0x04C2, 0x04C4, 2, -1},
    {0x04C8, 0x04C8, 1, -1},
    {0x04CC, 0x04CC, 1, -1},
    {0x04D1, 0x04EB, 2, -1},
    {0x04EF, 0x04F5, 2, -1},
    {0x04F9, 0x04F9, 1, -1},
    // Armenian; Georgian paired with U+10A0-U+10C5
    {0x0561, 0x0586, 1, -48},
    {0x10D0, 0x10F5, 1, -48},
    // Latin Extended Additional
    {0x1E01, 0x1E95, 2, -1},
    {0x1EA1, 0x1EF9, 2, -1},
    // Greek Extended
    {0x1F00, 0x1F07, 1, 8},
    {0x1F10, 0x1F15, 1, 8},
    {0x1F20, 0x1F27, 1, 8},
    {0x1F30, 0x1F37, 1, 8},
    {0x1F40, 0x1F45, 1, 8},
    {0x1F51, 0x1F57, 2, 8},
    {0x1F60, 0x1F67, 1, 8},
    {0x1F80, 0x1F87, 1, 8},
    {0x1F90, 0x1F97, 1, 8},
    {0x1FA0, 0x1FA7, 1, 8},
    {0x1FB0, 0x1FB1, 1, 8},
    {0x1FD0, 0x1FD1, 1, 8},
    {0x1FE0, 0x1FE1, 1, 8},
    // Circled and fullwidth letters
    {0x24D0, 0x24E9, 1, -26},
    {0xFF41, 0xFF5A, 1, -32},
};

using CaseTable = std::array<char16_t, CaseLetterCount + 1>;

// Expands the runs into one table: the lowercase letters, or (upper) their partners.
constexpr CaseTable ExpandRuns(bool upper) {
    CaseTable table{};
    int32_t row = 0;
    for (const CaseRun& run : kCaseRuns) {
        for (int32_t c = run.first; c <= run.last; c += run.step) {
            table[row++] = static_cast<char16_t>(upper ? c + run.delta : c);
        }
    }
    table[row] = 0;
    return table;
}

constexpr int32_t CountRuns() {
    int32_t rows = 0;
    for (const CaseRun& run : kCaseRuns) {
        rows += (run.last - run.first) / run.step + 1;
    }
    return rows;
}
static_assert(CountRuns() == CaseLetterCount, "the case runs must expand to 666 rows");

constexpr CaseTable kLower = ExpandRuns(false);
constexpr CaseTable kUpper = ExpandRuns(true);

constexpr bool IsAscending(const CaseTable& table) {
    for (int32_t i = 1; i < CaseLetterCount; ++i) {
        if (table[i - 1] >= table[i]) {
            return false;
        }
    }
    return true;
}
static_assert(IsAscending(kLower), "LowerCaseLetters must be ascending");

// UpperCaseLetters is not sorted and holds 'I' twice. For lowering, the uppercase letters are
// indexed in ascending order with their row, the smaller row first among equal letters, so that a
// binary search finds the first matching row.
struct UpperRow {
    char16_t upper;
    char16_t lower;
};

constexpr std::array<UpperRow, CaseLetterCount> SortUpperRows() {
    std::array<UpperRow, CaseLetterCount> rows{};
    for (int32_t i = 0; i < CaseLetterCount; ++i) {
        rows[i] = {kUpper[i], kLower[i]};
    }
    // Insertion sort: stable, so equal letters keep their row order.
    for (int32_t i = 1; i < CaseLetterCount; ++i) {
        const UpperRow row = rows[i];
        int32_t j = i;
        for (; j > 0 && rows[j - 1].upper > row.upper; --j) {
            rows[j] = rows[j - 1];
        }
        rows[j] = row;
    }
    return rows;
}

constexpr std::array<UpperRow, CaseLetterCount> kUpperRows = SortUpperRows();

}  // namespace

const std::array<char16_t, CaseLetterCount + 1> LowerCaseLetters = kLower;
const std::array<char16_t, CaseLetterCount + 1> UpperCaseLetters = kUpper;

char16_t LowerCaseLetter(char16_t unit) {
    if (unit < 0x80) {
        return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit;
    }
    const auto* end = kUpperRows.data() + CaseLetterCount;
    const auto* it =
        std::lower_bound(kUpperRows.data(), end, unit, [](const UpperRow& row, char16_t u) { return row.upper < u; });
    return (it != end && it->upper == unit) ? it->lower : unit;
}

char16_t UpperCaseLetter(char16_t unit) {
    if (unit < 0x80) {
        return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
    }
    const char16_t* begin = kLower.data();
    const char16_t* end = begin + CaseLetterCount;
    const char16_t* it = std::lower_bound(begin, end, unit);
    return (it != end && *it == unit) ? kUpper[it - begin] : unit;
}

bool EqualsIgnoreCase(const WideString& string, const char16_t* text) {
    if (text == nullptr) {
        return string.Length() == 0;
    }
    if (text[0] == 0) {
        return string.IsEmpty();
    }
    const int32_t count = string.CharCount();
    const char16_t* units = string.Data();
    int32_t i = 0;
    for (; i < count; ++i) {
        // The text is counted at most MaxUnits units; a longer one is cut there.
        const char16_t other = i < WideString::MaxUnits ? text[i] : char16_t{0};
        if (other == 0 || LowerCaseLetter(units[i]) != LowerCaseLetter(other)) {
            return false;  // the text ended first, or the letters differ
        }
    }
    return i >= WideString::MaxUnits || text[i] == 0;
}

}  // namespace Quibs
