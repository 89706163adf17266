// Fuzzes the formatter: the input is the format (one unit per byte, zero-extended), formatted with a
// fixed mix of every argument kind, so that each conversion meets each kind as the format's
// conversions shift along the list. Every result is checked for the string invariants; and the
// first bytes of the input, read as numbers, are formatted by the integer conversions, "%f" and
// "%lf" and compared with independent computations through the C library.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "text/format.h"

namespace {

using Quibs::Format;
using Quibs::WideString;

std::string Narrow(const WideString& s) {
    std::string out;
    for (int32_t i = 0; i < s.CharCount(); ++i) {
        const char16_t u = s.Data()[i];
        out += u < 0x80 ? static_cast<char>(u) : '?';
    }
    return out;
}

// What every result of a non-null format must be: a buffer of whole 64-unit steps holding the text
// and its terminator, with no zero unit before the terminator (no conversion writes one).
void CheckResult(const WideString& result) {
    FUZZ_CHECK(result.Data() != nullptr, "no buffer");
    FUZZ_CHECK(result.Length() >= 1, "length %d", result.Length());
    FUZZ_CHECK(result.Capacity() % 64 == 0, "capacity %u", result.Capacity());
    FUZZ_CHECK(result.Capacity() >= static_cast<uint32_t>(result.Length()), "capacity %u, length %d", result.Capacity(),
               result.Length());
    FUZZ_CHECK(result.Data()[result.Length() - 1] == 0, "not terminated");
    for (int32_t i = 0; i + 1 < result.Length(); ++i) {
        FUZZ_CHECK(result.Data()[i] != 0, "zero unit at %d of %d", i, result.Length());
    }
}

void CheckEquals(const WideString& actual, const std::string& expected, const char* what) {
    FUZZ_CHECK(Narrow(actual) == expected, "%s: got '%s', expected '%s'", what, Narrow(actual).c_str(),
               expected.c_str());
}

// "%f" computed independently: the value that the 24-bit fixed point holds (the single itself from
// 1 up, below 1 its magnitude truncated to 24 fraction bits), printed exactly by the C library, then
// cut to `precision` digits rounding half up (no rounding at all for precision 0).
std::string FixedPointOracle(float single, int precision) {
    const bool negative = std::signbit(single);
    const double magnitude = std::fabs(static_cast<double>(single));
    const double kept = magnitude >= 1.0 ? magnitude : std::floor(magnitude * 16777216.0) / 16777216.0;
    char exact[128];
    std::snprintf(exact, sizeof(exact), "%.40f", kept);  // at most 24 fraction digits: exact
    std::string text = exact;
    const size_t dot = text.find('.');
    std::string integer = text.substr(0, dot);
    std::string fraction = text.substr(dot + 1, static_cast<size_t>(precision) + 1);
    if (precision > 0) {
        const bool up = fraction[static_cast<size_t>(precision)] >= '5';
        fraction.resize(static_cast<size_t>(precision));
        if (up) {
            int i = precision - 1;
            for (; i >= 0; --i) {
                if (fraction[static_cast<size_t>(i)] != '9') {
                    ++fraction[static_cast<size_t>(i)];
                    break;
                }
                fraction[static_cast<size_t>(i)] = '0';
            }
            if (i < 0) {
                integer = std::to_string(std::stoull(integer) + 1);
            }
        }
    }
    return (negative ? "-" : "") + integer + (precision > 0 ? "." + fraction : "");
}

std::string LibraryFixed(double value, int precision) {
    char text[256];
    const int n = std::snprintf(text, sizeof(text), "%.*f", precision, value);
    return std::string(text, static_cast<size_t>(n < 255 ? n : 255));
}

void CheckAgainstLibrary(const uint8_t* data, size_t size) {
    uint64_t bits = 0;
    for (size_t i = 0; i < size && i < sizeof(bits); ++i) {
        bits |= static_cast<uint64_t>(data[i]) << (8 * i);
    }
    const int precision = size > 8 ? data[8] % 31 : 15;

    const auto i64 = static_cast<int64_t>(bits);
    const auto i32 = static_cast<int32_t>(bits);
    const auto u32 = static_cast<uint32_t>(bits);
    char expected[256];
    std::snprintf(expected, sizeof(expected), "%d|%u|%x|%X|%08x|%" PRIu64 "|%" PRId64 "|%" PRIx64 "|%" PRIX64, i32, u32,
                  u32, u32, u32, bits, i64, bits, bits);
    CheckEquals(Format(u"%d|%u|%x|%X|%08x|%lu|%l|%p|%P", i32, u32, u32, u32, u32, bits, i64, i64, i64), expected,
                "integers");

    double real;
    std::memcpy(&real, &bits, sizeof(real));
    const char16_t fixed[] = {u'%', u'.', static_cast<char16_t>(u'0' + precision), u'f', 0};
    const char16_t library[] = {u'%', u'.', static_cast<char16_t>(u'0' + precision), u'l', u'f', 0};
    const auto single = static_cast<float>(real);
    if (std::isfinite(single) && std::fabs(single) < 2147483648.0f) {
        CheckEquals(Format(fixed, real), FixedPointOracle(single, precision), "%f");
    }
    CheckEquals(Format(library, real), LibraryFixed(real, precision), "%lf");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return -1;  // longer formats add nothing but time
    }
    // The format in an exactly sized heap buffer, so that a read past its terminator is caught.
    auto format = std::make_unique<char16_t[]>(size + 1);
    for (size_t i = 0; i < size; ++i) {
        format[i] = data[i];
    }
    format[size] = 0;

    // Texts: a long one made from the input itself, the three empty forms, and null.
    WideString inputText;
    char16_t* units = inputText.Reserve(static_cast<uint32_t>(size) + 2);
    for (size_t i = 0; i <= size; ++i) {
        units[i] = static_cast<char16_t>(u'A' + (i < size ? data[i] : 0) % 26);
    }
    inputText.SetLength(static_cast<int32_t>(size) + 2);
    const WideString word(u"word");
    const WideString noBuffer;
    const WideString terminatorOnly = Format(u"");
    const WideString lengthOneNoBuffer = WideString::FromBytes("");
    const char16_t* nullText = nullptr;
    int object = 0;
    enum class Color : uint8_t { kRed = 200 };

    const Quibs::FormatArgument arguments[] = {-42,
                                               std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<uint32_t>::max(),
                                               std::numeric_limits<int64_t>::min(),
                                               std::numeric_limits<uint64_t>::max(),
                                               0.1,
                                               -0.0,
                                               std::numeric_limits<double>::quiet_NaN(),
                                               -std::numeric_limits<double>::infinity(),
                                               1e300,
                                               2147483648.0,
                                               123456.789f,
                                               static_cast<const void*>(&object),
                                               nullptr,
                                               u"text",
                                               nullText,
                                               word,
                                               inputText,
                                               noBuffer,
                                               terminatorOnly,
                                               lengthOneNoBuffer,
                                               u'x',
                                               true,
                                               Color::kRed,
                                               -1e-30,
                                               4294967295.5};
    const WideString result = Quibs::FormatList(format.get(), arguments);
    CheckResult(result);

    // The same format assigned over a target that holds text already.
    WideString target(u"previous text that is longer than most results");
    Quibs::AssignFormat(target, format.get(), inputText, 7, 2.5);
    CheckResult(target);
    FUZZ_CHECK(target == Format(format.get(), inputText, 7, 2.5), "AssignFormat differs from Format");

    // Without any argument every conversion writes nothing or its own text.
    CheckResult(Format(format.get()));

    CheckAgainstLibrary(data, size);
    return 0;
}
