#pragma once

#include <cstdint>
#include <string>

// Strict readers for numbers typed on a command line: the whole text must be the number (no
// blanks, no trailing characters), and a value outside the given range is refused. They return
// false and leave *value unchanged on any failure.

// A decimal or floating-point number as strtod reads it ("27.7", "-1e3", "nan", "inf").
bool ParseDouble(const std::string& text, double* value);

// A decimal integer in [min, max], with an optional '+' or '-' (Quibs::ParseDecimal).
bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t* value);
