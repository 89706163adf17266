/*
 * Walks a format and an input together, one conversion per turn of the loop in ScanList. Each turn
 * searches the input for the literal run before the '%', picks a conversion from the letters after
 * it, lets Reader turn the units at the current position into a value, and hands that value to a
 * ScanTarget, which stores it only if its type can take it. The position is passed to Reader by
 * reference and stays moved even when no number is found or the target refuses the value. A failed
 * conversion does not end the scan.
 */
#include "text/scan.h"

#include <cstring>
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

// Reads the units of the input in [0, end): `end` is the character count, so the terminator is
// never taken for a digit and nothing past the last character is read.
class Reader {
public:
    Reader(const char16_t* units, int32_t end) : units_(units), end_(end) {}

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

private:
    const char16_t* units_;
    int32_t end_;
};

}  // namespace

int32_t ScanList(const WideString& input, const char16_t* format, std::span<const ScanTarget> targets) {
    if (input.IsEmpty() || format == nullptr) {
        return 0;
    }
    const char16_t* units = input.Data();
    const int32_t length = input.Length();
    // Unlike length, this leaves out the terminator. It is the bound for reading, while length is
    // the one Find works with.
    const int32_t chars = input.CharCount();
    const Reader reader(units, chars);

    int32_t n = 0;
    int32_t count = 0;
    size_t next = 0;
    const char16_t* f = format;
    for (;;) {
        // The literal run up to the next '%'; a run after the last conversion is never matched.
        const char16_t* run = f;
        while (*f != 0 && *f != u'%') {
            ++f;
        }
        if (*f == 0) {
            break;
        }
        const auto runLength = static_cast<int32_t>(f - run);
        if (runLength > 0) {
            // The run and the terminator must both fit in the input, otherwise the run cannot
            // occur in it.
            if (n >= length || runLength + 1 > length) {
                break;
            }
            const int32_t at = input.Find(run, runLength, n);
            if (at < 0) {
                break;
            }
            // Whatever stood before the run is passed over: "x=%d" on "id: x=5" finds the run at 4
            // and reads from 6.
            n = at + runLength;
        }
        // The conversions below rely on this to read units[n] without a check of their own. It
        // also means that "a=%s" on "a=" returns 0 and leaves the target untouched.
        if (n >= chars) {
            break;
        }

        ++f;  // the '%'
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
                // Looking one unit ahead stays inside the format, since *f is not its terminator
                // here.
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
                // Returning here keeps the ++f below from stepping past the terminator.
                return count;  // "%" at the end of the format
            default:
                // "%%" lands here too, so it matches no '%' in the input; both units of the format
                // are just passed over.
                break;  // not a conversion: takes no target
        }
        ++f;

        if (conversion != Conversion::kNone) {
            const ScanTarget* target = next < targets.size() ? &targets[next] : nullptr;
            // Advances for a null target as well, which keeps later conversions paired with their
            // own targets.
            ++next;
            // A skipped conversion leaves n in place: "%d%d" on "1 2" with a null first target
            // stores 1 in the second.
            if (target != nullptr && !target->IsNull()) {
                bool stored = false;
                switch (conversion) {
                    case Conversion::kDecimal32: {
                        uint32_t value = 0;
                        // The casts extend the sign to 64 bits, so that a 64-bit or floating
                        // target receives -12 and not 4294967284.
                        stored = reader.ReadSigned(n, value) &&
                                 target->StoreInteger(
                                     static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))), true);
                        break;
                    }
                    case Conversion::kDecimal64: {
                        uint64_t value = 0;
                        stored = reader.ReadSigned(n, value) && target->StoreInteger(value, true);
                        break;
                    }
                    case Conversion::kUnsigned32: {
                        uint32_t value = 0;
                        // With no skipping, a unit that is not a digit leaves n where it is for
                        // the next conversion.
                        stored = IsDigit(units[n]) && reader.ReadDigits(n, value) && target->StoreInteger(value, false);
                        break;
                    }
                    case Conversion::kUnsigned64: {
                        // A '-' is skipped like any other unit, so "-7" gives 7.
                        while (n < chars && !IsDigit(units[n])) {
                            ++n;
                        }
                        uint64_t value = 0;
                        stored = reader.ReadDigits(n, value) && target->StoreInteger(value, false);
                        break;
                    }
                    case Conversion::kHex32: {
                        uint32_t value = 0;
                        stored = reader.ReadHex(n, value) && target->StoreInteger(value, false);
                        break;
                    }
                    case Conversion::kHex64: {
                        uint64_t value = 0;
                        stored = reader.ReadHex(n, value) && target->StoreInteger(value, false);
                        break;
                    }
                    case Conversion::kChar:
                        // As n does not move, "%c%d" on "7" stores the character code 55 and then
                        // the number 7.
                        stored = target->StoreInteger(units[n] & 0xFFu, false);
                        break;
                    case Conversion::kFloat: {
                        float value = 0;
                        stored = reader.ReadReal(n, value) && target->StoreReal(value);
                        break;
                    }
                    case Conversion::kDouble: {
                        double value = 0;
                        stored = reader.ReadReal(n, value) && target->StoreReal(value);
                        break;
                    }
                    case Conversion::kText: {
                        // Up to where the format's next literal run occurs, or to the end.
                        const char16_t* delimiter = f;
                        // f is already past the 's', so this measures the run that the next turn
                        // will search for.
                        int32_t delimiterLength = 0;
                        while (delimiter[delimiterLength] != 0 && delimiter[delimiterLength] != u'%') {
                            ++delimiterLength;
                        }
                        int32_t end = chars;
                        if (delimiterLength > 0) {
                            const int32_t at = input.Find(delimiter, delimiterLength, n);
                            if (at >= 0) {
                                end = at;
                            }
                        }
                        // The count cannot be negative, which Substring would take as a request to
                        // read up to the first zero, because Find starts at n. A delimiter right
                        // at n gives an empty text, which still counts.
                        stored = target->StoreText(input.Substring(n, end - n));
                        // Stops before the delimiter so that the next turn finds it again: in
                        // "a=xy;b=3" with "a=%s;b=%d" n becomes 4, ";b=" is matched there, and 3
                        // is read from 7.
                        n = end;
                        break;
                    }
                    case Conversion::kNone:
                        break;
                }
                // The count does not tell which targets were assigned: "%u,%d" on "x,5" returns 1,
                // and it is the second that holds 5.
                if (stored) {
                    ++count;
                }
            }
        }

        if (n >= chars || *f == 0) {
            break;
        }
    }
    return count;
}

}  // namespace Quibs
