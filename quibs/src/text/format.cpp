#include "text/format.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "text/case_letters.h"

namespace Quibs {

namespace {

constexpr int32_t kDefaultPrecision = 15;
// The largest precision accepted: "%f" keeps precision + 1 digits in its digit store.
constexpr int32_t kMaxPrecision = 30;
constexpr uint32_t kBufferStep = 64;

// The 10,000 four-digit groups "0000" to "9999", back to back: the 32-bit decimal conversions look
// groups up instead of dividing once per digit.
constexpr std::array<char, 40000> MakeDigitGroups() {
    std::array<char, 40000> groups{};
    for (int32_t i = 0; i < 10000; ++i) {
        groups[i * 4 + 0] = static_cast<char>('0' + i / 1000);
        groups[i * 4 + 1] = static_cast<char>('0' + i / 100 % 10);
        groups[i * 4 + 2] = static_cast<char>('0' + i / 10 % 10);
        groups[i * 4 + 3] = static_cast<char>('0' + i % 10);
    }
    return groups;
}
constexpr std::array<char, 40000> kDigitGroups = MakeDigitGroups();

// Text of one converted value, built before padding: at most a sign and 20 digits for integers.
struct Field {
    char16_t units[24];
    int32_t length = 0;
};

void PutGroup(Field& field, uint32_t group) {
    const char* digits = &kDigitGroups[group * 4];
    for (int32_t i = 0; i < 4; ++i) {
        field.units[field.length++] = static_cast<char16_t>(digits[i]);
    }
}

// The first group without its leading zeros ("0" for 0).
void PutLeadingGroup(Field& field, uint32_t group) {
    const char* digits = &kDigitGroups[group * 4];
    const int32_t skip = group >= 1000 ? 0 : group >= 100 ? 1 : group >= 10 ? 2 : 3;
    for (int32_t i = skip; i < 4; ++i) {
        field.units[field.length++] = static_cast<char16_t>(digits[i]);
    }
}

// Unsigned 32-bit decimal in at most three groups of four digits.
void PutDecimal32(Field& field, uint32_t value) {
    if (value < 10000) {
        PutLeadingGroup(field, value);
    } else if (value < 100000000) {
        PutLeadingGroup(field, value / 10000);
        PutGroup(field, value % 10000);
    } else {
        PutLeadingGroup(field, value / 100000000);
        const uint32_t low = value % 100000000;
        PutGroup(field, low / 10000);
        PutGroup(field, low % 10000);
    }
}

void PutSigned32(Field& field, int32_t value) {
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        field.units[field.length++] = u'-';
        magnitude = 0u - magnitude;
    }
    PutDecimal32(field, magnitude);
}

// Unsigned 64-bit decimal: digits from the least significant end, then reversed.
void PutDecimal64(Field& field, uint64_t value) {
    if (value <= UINT32_MAX) {
        PutDecimal32(field, static_cast<uint32_t>(value));
        return;
    }
    char16_t reversed[20];
    int32_t n = 0;
    while (value != 0) {
        reversed[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    }
    while (n > 0) {
        field.units[field.length++] = reversed[--n];
    }
}

void PutSigned64(Field& field, int64_t value) {
    if (value == std::numeric_limits<int64_t>::min()) {
        // The one magnitude that does not fit: copied from its literal.
        for (const char* p = "-9223372036854775808"; *p != 0; ++p) {
            field.units[field.length++] = static_cast<char16_t>(*p);
        }
        return;
    }
    if (value < 0) {
        field.units[field.length++] = u'-';
        value = -value;
    }
    PutDecimal64(field, static_cast<uint64_t>(value));
}

// Hexadecimal without leading zeros ("0" for 0), 4 bits at a time from the least significant end.
void PutHex(Field& field, uint64_t value, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char16_t reversed[16];
    int32_t n = 0;
    do {
        reversed[n++] = static_cast<char16_t>(digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (n > 0) {
        field.units[field.length++] = reversed[--n];
    }
}

// The output buffer: starts at 64 units and grows by whole steps of 64 units, each growth one exact
// allocation and copy (through WideString::Reserve), so its size is always a multiple of 64.
class Output {
public:
    Output() {
        buffer_ = result_.Reserve(kBufferStep);
        capacity_ = kBufferStep;
    }

    void Put(char16_t unit) {
        if (used_ == capacity_) {
            Grow(used_ + 1);
        }
        buffer_[used_++] = unit;
    }

    void Put(const char16_t* units, uint32_t count) {
        if (count > capacity_ - used_) {
            Grow(static_cast<uint64_t>(used_) + count);
        }
        std::memcpy(buffer_ + used_, units, count * sizeof(char16_t));
        used_ += count;
    }

    void PutNarrow(const char* bytes, uint32_t count) {
        if (count > capacity_ - used_) {
            Grow(static_cast<uint64_t>(used_) + count);
        }
        for (uint32_t i = 0; i < count; ++i) {
            buffer_[used_ + i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
        }
        used_ += count;
    }

    void PutRepeated(char16_t unit, int32_t count) {
        if (count <= 0) {
            return;
        }
        if (static_cast<uint32_t>(count) > capacity_ - used_) {
            Grow(static_cast<uint64_t>(used_) + static_cast<uint32_t>(count));
        }
        for (int32_t i = 0; i < count; ++i) {
            buffer_[used_++] = unit;
        }
    }

    // Stores the terminator (growing first when the buffer is full) and hands the text over.
    WideString Finish() {
        Put(char16_t{0});
        result_.SetLength(static_cast<int32_t>(used_));
        return std::move(result_);
    }

private:
    // Grows to the smallest multiple of 64 units that holds `needed` units: the size that growing by
    // one step whenever the buffer is full would reach, in one allocation.
    void Grow(uint64_t needed) {
        const uint64_t size = (needed + kBufferStep - 1) / kBufferStep * kBufferStep;
        if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            std::abort();  // beyond what a length can count; WideString ends the process alike
        }
        buffer_ = result_.Reserve(static_cast<uint32_t>(size));
        capacity_ = static_cast<uint32_t>(size);
    }

    WideString result_;
    char16_t* buffer_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
};

// "%f": the value through single precision, with a 24-bit fixed-point fraction and `precision`
// fraction digits, rounded on one extra digit.
void PutFixedPoint(Output& out, double value, int32_t precision) {
    const float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, sizeof(bits));
    const bool negative = (bits >> 31) != 0;
    const uint32_t e = (bits >> 23) & 0xFF;
    const uint32_t m = (bits & 0x7FFFFF) | 0x800000;

    // The 32-bit integer part cannot hold these: write them as the C library does (its digits of a
    // whole number are exact, so the text is what the fixed-point algorithm would mean).
    if (e == 0xFF || std::fabs(single) >= 2147483648.0f) {
        char text[64];
        const int n = std::snprintf(text, sizeof(text), "%.*f", precision, static_cast<double>(single));
        if (n > 0) {
            out.PutNarrow(text, static_cast<uint32_t>(n < static_cast<int>(sizeof(text)) ? n : sizeof(text) - 1));
        }
        return;
    }

    uint32_t integer;
    uint32_t fraction;  // F / 2^24 is the fractional value
    if (e >= 150) {
        integer = m << (e - 150);
        fraction = 0;
    } else if (e >= 127) {
        integer = m >> (150 - e);
        fraction = (m << (e - 126)) & 0xFFFFFF;
    } else {
        integer = 0;
        const uint32_t shift = 126 - e;
        fraction = shift >= 24 ? 0 : m >> shift;
    }

    uint8_t digits[kMaxPrecision + 1];
    if (precision > 0) {
        if (fraction == 0) {
            std::memset(digits, 0, static_cast<size_t>(precision));
        } else {
            for (int32_t i = 0; i <= precision; ++i) {
                fraction *= 10;
                digits[i] = static_cast<uint8_t>(fraction >> 24);
                fraction &= 0xFFFFFF;
            }
            if (digits[precision] > 4) {
                int32_t i = precision - 1;
                for (; i >= 0; --i) {
                    if (++digits[i] < 10) {
                        break;
                    }
                    digits[i] = 0;
                }
                if (i < 0) {
                    ++integer;
                }
            }
        }
    }

    Field field;
    if (negative) {
        field.units[field.length++] = u'-';
    }
    PutSigned32(field, static_cast<int32_t>(integer));
    out.Put(field.units, static_cast<uint32_t>(field.length));
    if (precision > 0) {
        out.Put(u'.');
        for (int32_t i = 0; i < precision; ++i) {
            out.Put(static_cast<char16_t>(u'0' + digits[i]));
        }
    }
}

// "%lf": the C library's fixed notation, into 256 bytes (longer output is cut at 255 characters).
void PutLibraryFixed(Output& out, double value, int32_t precision) {
    char text[256];
    const int n = std::snprintf(text, sizeof(text), "%.*f", precision, value);
    if (n <= 0) {
        return;
    }
    WideString wide;
    wide.AssignUtf8(text, n < static_cast<int>(sizeof(text)) ? n : static_cast<int32_t>(sizeof(text) - 1));
    if (wide.CharCount() > 0) {
        out.Put(wide.Data(), static_cast<uint32_t>(wide.CharCount()));
    }
}

void PutText(Output& out, const FormatArgument& argument) {
    int32_t maxUnits = 0;
    const char16_t* text = argument.AsText(&maxUnits);
    if (text == nullptr) {
        return;
    }
    int32_t count = 0;
    while (count < maxUnits && text[count] != 0) {
        ++count;
    }
    out.Put(text, static_cast<uint32_t>(count));  // one growth for a long text
}

// A precision or width character: its code minus the code of '0'.
int32_t DigitValue(char16_t c) { return static_cast<int32_t>(c) - u'0'; }

// One pass over a format: its literal text, then each conversion with the settings that a "%."
// or "%<digit>" before it left, taking the arguments in order.
class Formatter {
public:
    Formatter(Output& out, std::span<const FormatArgument> arguments) : out_(out), arguments_(arguments) {}

    void Run(const char16_t* format) {
        p_ = format;
        while (PutLiteralRun() && TakeSettings()) {
            const char16_t conversion = *p_;
            if (conversion == 0) {
                return;  // the format ends where the conversion character should stand
            }
            ++p_;
            Convert(conversion);
        }
    }

private:
    // Copies the text up to the next '%' and steps over the '%'; false at the format's end.
    bool PutLiteralRun() {
        const char16_t* literal = p_;
        while (*p_ != 0 && *p_ != u'%') {
            ++p_;
        }
        if (p_ != literal) {
            out_.Put(literal, static_cast<uint32_t>(p_ - literal));
        }
        if (*p_ == 0) {
            return false;
        }
        ++p_;  // the '%'
        return true;
    }

    // "%.c" sets the precision, "%<digit>c" the pad and width; false when the format ends with them.
    bool TakeSettings() {
        if (*p_ == u'.') {
            if (p_[1] == 0) {
                return false;  // "%." at the end of the format
            }
            precision_ = DigitValue(p_[1]);
            if (precision_ < 0) {
                precision_ = 0;
            } else if (precision_ > kMaxPrecision) {
                precision_ = kMaxPrecision;
            }
            p_ += 2;
        } else if (*p_ >= u'0' && *p_ <= u'9') {
            if (p_[1] == 0) {
                return false;  // "%" and a pad digit at the end of the format
            }
            pad_ = *p_;
            width_ = DigitValue(p_[1]);
            p_ += 2;
        }
        return true;
    }

    // The conversion named by its character, p_ standing after it.
    void Convert(char16_t conversion) {
        Field field;
        const FormatArgument* argument = nullptr;
        switch (conversion) {
            case u'%':
                out_.Put(u'%');
                break;
            case u'd':
                if ((argument = Take()) != nullptr) {
                    PutSigned32(field, argument->AsInt32());
                    PutPadded(field);
                }
                break;
            case u'u':
                if ((argument = Take()) != nullptr) {
                    PutDecimal32(field, argument->AsUInt32());
                    PutPadded(field);
                }
                break;
            case u'x':
            case u'X':
                if ((argument = Take()) != nullptr) {
                    PutHex(field, argument->AsUInt32(), conversion == u'X');
                    PutPadded(field);
                }
                break;
            case u'p':
            case u'P':
                if ((argument = Take()) != nullptr) {
                    PutHex(field, static_cast<uint64_t>(argument->AsPointer()), false);
                    if (conversion == u'P') {
                        for (int32_t i = 0; i < field.length; ++i) {
                            field.units[i] = UpperCaseLetter(field.units[i]);
                        }
                    }
                    PutPadded(field);
                }
                break;
            case u's':
            case u'S':
                if ((argument = Take()) != nullptr) {
                    PutText(out_, *argument);
                }
                break;
            case u'f':
                if ((argument = Take()) != nullptr) {
                    PutFixedPoint(out_, argument->AsDouble(), precision_);
                }
                precision_ = kDefaultPrecision;
                break;
            case u'l':
                ConvertLong();
                break;
            default:
                break;  // not a conversion: consumed, no argument taken
        }
    }

    // "%lf", "%lu", and "%l" for a signed 64-bit value, p_ standing after the 'l'.
    void ConvertLong() {
        Field field;
        const FormatArgument* argument = nullptr;
        if (*p_ == u'f') {
            ++p_;
            if ((argument = Take()) != nullptr) {
                PutLibraryFixed(out_, argument->AsDouble(), precision_);
            }
            precision_ = kDefaultPrecision;
        } else if (*p_ == u'u') {
            ++p_;
            if ((argument = Take()) != nullptr) {
                PutDecimal64(field, argument->AsUInt64());
                PutPadded(field);
            }
        } else if ((argument = Take()) != nullptr) {
            // Only the 'l' is consumed: what follows is ordinary text.
            PutSigned64(field, argument->AsInt64());
            PutPadded(field);
        }
    }

    // The next argument, null when none is left; a conversion takes its place in the list either way.
    const FormatArgument* Take() {
        const FormatArgument* argument = next_ < arguments_.size() ? &arguments_[next_] : nullptr;
        ++next_;
        return argument;
    }

    // Writes a padded conversion's text and clears the pad setting when it was used.
    void PutPadded(const Field& field) {
        if (width_ != 0) {
            out_.PutRepeated(pad_, width_ - field.length);
            pad_ = 0;
            width_ = 0;
        }
        out_.Put(field.units, static_cast<uint32_t>(field.length));
    }

    Output& out_;
    std::span<const FormatArgument> arguments_;
    const char16_t* p_ = nullptr;  // the format's next character
    size_t next_ = 0;              // index of the next argument
    int32_t precision_ = kDefaultPrecision;
    char16_t pad_ = 0;
    int32_t width_ = 0;
};

}  // namespace

WideString FormatList(const char16_t* format, std::span<const FormatArgument> arguments) {
    if (format == nullptr) {
        return WideString();
    }
    Output out;
    Formatter(out, arguments).Run(format);
    return out.Finish();
}

void AssignFormatList(WideString& target, const char16_t* format, std::span<const FormatArgument> arguments) {
    if (format == nullptr) {
        return;
    }
    target = FormatList(format, arguments);
}

}  // namespace Quibs
