// Fuzzes EqualsIgnoreCase and the case tables: the input is 16-bit units, little-endian; the units
// before the first zero unit make the string, those after it the text (exactly sized on the heap,
// zero-terminated). The result is checked against a reference that lowers each unit by a linear
// search of the public tables, and for reflexivity and symmetry.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "text/case_letters.h"
#include "text/wide_string.h"

namespace {

using Quibs::WideString;

// The lowercase letter of the first row whose uppercase letter is `unit`; the unit itself otherwise.
char16_t ReferenceLower(char16_t unit) {
    for (int32_t i = 0; i < Quibs::CaseLetterCount; ++i) {
        if (Quibs::UpperCaseLetters[static_cast<size_t>(i)] == unit) {
            return Quibs::LowerCaseLetters[static_cast<size_t>(i)];
        }
    }
    return unit;
}

char16_t ReferenceUpper(char16_t unit) {
    for (int32_t i = 0; i < Quibs::CaseLetterCount; ++i) {
        if (Quibs::LowerCaseLetters[static_cast<size_t>(i)] == unit) {
            return Quibs::UpperCaseLetters[static_cast<size_t>(i)];
        }
    }
    return unit;
}

bool ReferenceEquals(const std::vector<char16_t>& string, const std::vector<char16_t>& text) {
    if (text.empty()) {
        return string.empty();
    }
    if (string.size() != text.size()) {
        return false;
    }
    for (size_t i = 0; i < string.size(); ++i) {
        if (ReferenceLower(string[i]) != ReferenceLower(text[i])) {
            return false;
        }
    }
    return true;
}

WideString MakeString(const std::vector<char16_t>& units) {
    WideString s;
    if (!units.empty()) {
        char16_t* buffer = s.Reserve(static_cast<uint32_t>(units.size()) + 1);
        std::copy(units.begin(), units.end(), buffer);
        s.SetLength(static_cast<int32_t>(units.size()) + 1);
    }
    return s;
}

std::unique_ptr<char16_t[]> MakeText(const std::vector<char16_t>& units) {
    auto text = std::make_unique<char16_t[]>(units.size() + 1);
    std::copy(units.begin(), units.end(), text.get());
    text[units.size()] = 0;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) {
        return -1;  // the reference is quadratic in the table; short texts say as much
    }
    std::vector<char16_t> string;
    std::vector<char16_t> text;
    bool inText = false;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) {
            if (inText) break;
            inText = true;
        } else {
            (inText ? text : string).push_back(unit);
        }
    }

    const WideString s = MakeString(string);
    const auto t = MakeText(text);
    const bool equal = Quibs::EqualsIgnoreCase(s, t.get());
    FUZZ_CHECK(equal == ReferenceEquals(string, text), "EqualsIgnoreCase gives %d", equal);

    // Symmetric, and every string equals itself.
    const WideString asString = MakeString(text);
    const auto asText = MakeText(string);
    FUZZ_CHECK(Quibs::EqualsIgnoreCase(asString, asText.get()) == equal, "not symmetric");
    FUZZ_CHECK(Quibs::EqualsIgnoreCase(s, asText.get()), "a string differs from itself");

    // Each unit's case mapping agrees with the tables' first matching row.
    for (const std::vector<char16_t>* units : {&string, &text}) {
        for (const char16_t unit : *units) {
            FUZZ_CHECK(Quibs::LowerCaseLetter(unit) == ReferenceLower(unit), "lowering U+%04X", unit);
            FUZZ_CHECK(Quibs::UpperCaseLetter(unit) == ReferenceUpper(unit), "raising U+%04X", unit);
        }
    }
    return 0;
}
