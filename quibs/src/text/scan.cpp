#include "text/scan.h"

#include <cstring>
#include <optional>
#include <utility>

namespace Quibs {

// The target's signedness plays no part for integers: 300 stored in one byte leaves 44 either way.
// isSigned matters only for float and double, where the bits of -5 must become -5.0 and not a
// value near 2 to the 64th.
bool ScanTarget::StoreInteger(uint64_t bits, bool isSigned) const {
    switch (kind_) {
        case Kind::kSigned:
        case Kind::kUnsigned: {
            // The low bytes of the value, as a conversion to a narrower integer keeps them.
            switch (size_) {
                case 1:
                    *static_cast<uint8_t*>(pointer_) = static_cast<uint8_t>(bits);
                    break;
                case 2:
                    *static_cast<uint16_t*>(pointer_) = static_cast<uint16_t>(bits);
                    break;
                case 4:
                    *static_cast<uint32_t*>(pointer_) = static_cast<uint32_t>(bits);
                    break;
                default:
                    *static_cast<uint64_t*>(pointer_) = bits;
                    break;
            }
            return true;
        }
        case Kind::kFloat:
            *static_cast<float*>(pointer_) =
                isSigned ? static_cast<float>(static_cast<int64_t>(bits)) : static_cast<float>(bits);
            return true;
        case Kind::kDouble:
            *static_cast<double*>(pointer_) =
                isSigned ? static_cast<double>(static_cast<int64_t>(bits)) : static_cast<double>(bits);
            return true;
        case Kind::kNone:
        case Kind::kString:
            break;
    }
    return false;
}

bool ScanTarget::StoreReal(double value) const {
    // Integer targets refuse a real value instead of truncating it. A value read as float survives
    // the trip through the double parameter unchanged.
    if (kind_ == Kind::kFloat) {
        *static_cast<float*>(pointer_) = static_cast<float>(value);
        return true;
    }
    if (kind_ == Kind::kDouble) {
        *static_cast<double*>(pointer_) = value;
        return true;
    }
    return false;
}

bool ScanTarget::StoreText(WideString&& text) const {
    // Checked before the move, so a refused text stays intact with the caller.
    if (kind_ != Kind::kString) {
        return false;
    }
    *static_cast<WideString*>(pointer_) = std::move(text);
    return true;
}

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The -1 for anything but a hexadecimal digit is what ends the loop in ReadHex.
int32_t HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Names the width a number is read in, which is independent of the width of the target it is
// stored to.
enum class Conversion {
    kNone,
    kDecimal32,
    kUnsigned32,
    kHex32,
    kHex64,
    kChar,
    kFloat,
    kDouble,
    kUnsigned64,
    kDecimal64,
    kText
};

// The conversion that the format names at f (just after its '%'), f then standing after it;
// nullopt, f unmoved, when the format ends there.
std::optional<Conversion> TakeConversion(const char16_t*& f) {
    Conversion conversion = Conversion::kNone;
    switch (*f) {
        case u'd':
            conversion = Conversion::kDecimal32;
            break;
        case u'u':
            conversion = Conversion::kUnsigned32;
            break;
        case u'x':
        case u'X':
            conversion = Conversion::kHex32;
            if (f[1] == u'u') {
                ++f;
            } else if (f[1] == u'U') {
                conversion = Conversion::kHex64;
                ++f;
            }
            break;
        case u'c':
            conversion = Conversion::kChar;
            break;
        case u'f':
            conversion = Conversion::kFloat;
            break;
        case u'l':
            if (f[1] == u'f') {
                conversion = Conversion::kDouble;
                ++f;
            } else if (f[1] == u'u') {
                conversion = Conversion::kUnsigned64;
                ++f;
            } else {
                conversion = Conversion::kDecimal64;  // only the 'l' is consumed
            }
            break;
        case u's':
            conversion = Conversion::kText;
            break;
        case 0:
            return std::nullopt;
        default:
            break;  // not a conversion: takes no target
    }
    ++f;
    return conversion;
}

// Reads the units of the input in [0, end): `end` is the character count, so the terminator is
// never taken for a digit and nothing past the last character is read.
class Reader {
public:
    explicit Reader(const WideString& input)
        : input_(input), units_(input.Data()), length_(input.Length()), end_(input.CharCount()) {}

    // The character count: where the input ends.
    int32_t End() const { return end_; }

    // Moves n past the literal run from f up to the format's next '%', found from n on, and f onto
    // that '%'. False when the scan ends here: the format has no '%' left (a run after the last
    // conversion is never matched), the run does not occur, or nothing of the input is left.
    bool PassLiteralRun(const char16_t*& f, int32_t& n) const {
        const char16_t* run = f;
        while (*f != 0 && *f != u'%') {
            ++f;
        }
        if (*f == 0) {
            return false;
        }
        const auto runLength = static_cast<int32_t>(f - run);
        if (runLength > 0) {
            if (n >= length_ || runLength + 1 > length_) {
                return false;
            }
            const int32_t at = input_.Find(run, runLength, n);
            if (at < 0) {
                return false;
            }
            n = at + runLength;
        }
        return n < end_;
    }

    // Reads one conversion's value from n (n < End()) into target; true when it was stored. rest
    // is the format after the conversion, whose next literal run ends a "%s".
    bool Convert(Conversion conversion, const char16_t* rest, int32_t& n, const ScanTarget& target) const {
        switch (conversion) {
            case Conversion::kDecimal32: {
                uint32_t value = 0;
                return ReadSigned(n, value) &&
                       target.StoreInteger(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))),
                                           true);
            }
            case Conversion::kDecimal64: {
                uint64_t value = 0;
                return ReadSigned(n, value) && target.StoreInteger(value, true);
            }
            case Conversion::kUnsigned32: {
                uint32_t value = 0;
                return IsDigit(units_[n]) && ReadDigits(n, value) && target.StoreInteger(value, false);
            }
            case Conversion::kUnsigned64: {
                while (n < end_ && !IsDigit(units_[n])) {
                    ++n;
                }
                uint64_t value = 0;
                return ReadDigits(n, value) && target.StoreInteger(value, false);
            }
            case Conversion::kHex32: {
                uint32_t value = 0;
                return ReadHex(n, value) && target.StoreInteger(value, false);
            }
            case Conversion::kHex64: {
                uint64_t value = 0;
                return ReadHex(n, value) && target.StoreInteger(value, false);
            }
            case Conversion::kChar:
                return target.StoreInteger(units_[n] & 0xFFu, false);
            case Conversion::kFloat: {
                float value = 0;
                return ReadReal(n, value) && target.StoreReal(value);
            }
            case Conversion::kDouble: {
                double value = 0;
                return ReadReal(n, value) && target.StoreReal(value);
            }
            case Conversion::kText:
                return target.StoreText(ReadText(n, rest));
            case Conversion::kNone:
                break;
        }
        return false;
    }

private:
    // "%d" and "%l": skips non-digits (noting a '-'), then reads decimal digits in `Width` bits.
    template <typename Width>
    bool ReadSigned(int32_t& n, Width& value) const {
        bool negative = false;
        // The sign is looked for only among skipped units, so "5-3" read by "%d%d" gives 5 and
        // then -3: the first number stops at the '-' and the second skips over it.
        while (n < end_ && !IsDigit(units_[n])) {
            negative = negative || units_[n] == u'-';
            ++n;
        }
        Width magnitude = 0;
        if (!ReadDigits(n, magnitude)) {
            return false;
        }
        // Width is an unsigned type at each call, so the negation wraps: 12 becomes 0xFFFFFFF4 in
        // 32 bits, which the caller reinterprets as -12.
        value = negative ? static_cast<Width>(0 - magnitude) : magnitude;
        return true;
    }

    // Decimal digits from n on, value × 10 + digit wrapping in `Width`; false when there is none.
    template <typename Width>
    bool ReadDigits(int32_t& n, Width& value) const {
        const int32_t start = n;
        for (; n < end_ && IsDigit(units_[n]); ++n) {
            // Builds on what value already holds, so callers pass 0. In 32 bits 4294967297 wraps
            // to 1.
            value = static_cast<Width>(value * 10u + static_cast<Width>(units_[n] - u'0'));
        }
        return n > start;
    }

    // Neither skips units nor knows a prefix: "0x1F" gives 0 and leaves n on the 'x'.
    template <typename Width>
    bool ReadHex(int32_t& n, Width& value) const {
        const int32_t start = n;
        // The bound is tested before the unit is read, and n stops on the first unit that is not a
        // digit.
        for (int32_t digit; n < end_ && (digit = HexValue(units_[n])) >= 0; ++n) {
            value = static_cast<Width>(value * 16u + static_cast<Width>(digit));
        }
        return n > start;
    }

    // "%f" and "%lf": skips up to a digit or '.', then digits with at most one '.', accumulating
    // in `Real`, each fraction digit weighted by the next power of 0.1.
    template <typename Real>
    bool ReadReal(int32_t& n, Real& value) const {
        bool negative = false;
        while (n < end_ && !IsDigit(units_[n]) && units_[n] != u'.') {
            negative = negative || units_[n] == u'-';
            ++n;
        }
        Real result = 0;
        Real weight = static_cast<Real>(0.1);  // of the next fraction digit
        bool fraction = false;
        // Kept apart from n, because a lone '.' moves n without giving a number.
        bool digits = false;
        for (; n < end_; ++n) {
            const char16_t c = units_[n];
            if (IsDigit(c)) {
                const auto digit = static_cast<Real>(c - u'0');
                if (!fraction) {
                    result = result * 10 + digit;
                } else {
                    // For "-1.25" the result goes from 1 to 1 + 2 × 0.1 and then adds 5 × 0.01;
                    // the sign is applied after the loop.
                    result += digit * weight;
                    weight *= static_cast<Real>(0.1);
                }
                digits = true;
            } else if (c == u'.' && !fraction) {
                fraction = true;
            } else {
                // A second '.' or an exponent letter ends the number: "1.2.3" gives 1.2 and "1e5"
                // gives 1, with n left on the unit that stopped it.
                break;
            }
        }
        if (!digits) {
            return false;
        }
        value = negative ? -result : result;
        return true;
    }

    // "%s": the input from n up to where rest's literal run (up to its next '%') occurs, or to the
    // end when the run is empty or does not occur; n then stands there.
    WideString ReadText(int32_t& n, const char16_t* rest) const {
        int32_t delimiterLength = 0;
        while (rest[delimiterLength] != 0 && rest[delimiterLength] != u'%') {
            ++delimiterLength;
        }
        int32_t end = end_;
        if (delimiterLength > 0) {
            const int32_t at = input_.Find(rest, delimiterLength, n);
            if (at >= 0) {
                end = at;
            }
        }
        WideString text = input_.Substring(n, end - n);
        n = end;
        return text;
    }

    const WideString& input_;
    const char16_t* units_;
    int32_t length_;  // the input's length, its terminator included
    int32_t end_;
};

}  // namespace

int32_t ScanList(const WideString& input, const char16_t* format, std::span<const ScanTarget> targets) {
    if (input.IsEmpty() || format == nullptr) {
        return 0;
    }
    const Reader reader(input);
    int32_t n = 0;
    int32_t count = 0;
    size_t next = 0;  // index of the next target
    const char16_t* f = format;
    while (reader.PassLiteralRun(f, n)) {
        ++f;  // the '%'
        const std::optional<Conversion> conversion = TakeConversion(f);
        if (!conversion) {
            break;  // "%" at the end of the format
        }
        if (*conversion != Conversion::kNone) {
            const ScanTarget* target = next < targets.size() ? &targets[next] : nullptr;
            ++next;
            if (target != nullptr && !target->IsNull() && reader.Convert(*conversion, f, n, *target)) {
                ++count;
            }
        }
        if (n >= reader.End() || *f == 0) {
            break;
        }
    }
    return count;
}

}  // namespace Quibs
