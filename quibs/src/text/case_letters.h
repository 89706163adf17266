#pragma once

#include <array>
#include <cstdint>

#include "text/wide_string.h"

namespace Quibs {

// The engine's case pairs: row i of LowerCaseLetters and UpperCaseLetters is one pair of 16-bit
// letters. 666 rows (Latin, Greek, Cyrillic, Armenian, Georgian, circled and fullwidth letters),
// each table ending with a zero unit. LowerCaseLetters is in ascending order; UpperCaseLetters
// holds each row's simple uppercase letter, except that U+0258 pairs with U+018E and the Georgian
// letters U+10D0-U+10F5 pair with U+10A0-U+10C5. 'I' stands twice (for 'i' and U+0131): lookups
// take the first row, so 'I' lowers to 'i'.
//
// Both tables are constants built at compile time; every function here is reentrant.
inline constexpr int32_t CaseLetterCount = 666;
extern const std::array<char16_t, CaseLetterCount + 1> LowerCaseLetters;
extern const std::array<char16_t, CaseLetterCount + 1> UpperCaseLetters;

// The unit of the same row in LowerCaseLetters when `unit` occurs in UpperCaseLetters (first
// matching row), otherwise `unit` itself.
char16_t LowerCaseLetter(char16_t unit);

// The unit of the same row in UpperCaseLetters when `unit` occurs in LowerCaseLetters, otherwise
// `unit` itself.
char16_t UpperCaseLetter(char16_t unit);

// Compares a string with a text, lowering the letters of both through the case tables. A null text
// equals only a string of length 0; an empty text equals every empty form of the string. The text
// is read up to its zero, at most WideString::MaxUnits units.
bool EqualsIgnoreCase(const WideString& string, const char16_t* text);

}  // namespace Quibs
