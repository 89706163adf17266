#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "text/wide_string.h"

namespace Quibs {

// One argument of the formatter (format.h), stored with its kind so that each conversion can take
// it as its own type: integers of 32 and 64 bits, signed or unsigned, floating-point values,
// pointers, and texts (a zero-terminated `const char16_t*` or a `WideString`).
//
// An argument does not own what it refers to: a text must outlive the formatting call, which holds
// for arguments built from the call's own parameters.
//
// How a conversion reads a stored kind (the natural pairing reads the value unchanged):
// - as a signed or unsigned integer of 32 or 64 bits (%d %u %x %X %l %lu): integers are converted
//   as C converts integers (64-bit values keep their low 32 bits, signed and unsigned values of one
//   width share their bits); floating-point values are truncated toward zero and saturated at the
//   target's range, NaN giving 0; pointers give their address; texts give 0;
// - as a double (%f %lf): integers convert to their numeric value; pointers and texts give 0;
// - as a pointer (%p %P): pointers and texts give their address, taken as a signed integer of
//   pointer width widened to 64 bits; integers give their value (signed ones sign-extended);
//   floating-point values give 0;
// - as a text (%s %S): only texts have one; every other kind writes nothing.
// Narrow `const char*` text is not an argument (the formatter works on 16-bit text only): passing
// one does not compile, instead of being printed as an address.
class FormatArgument {
public:
    enum class Kind : uint8_t { kNone, kInt32, kUInt32, kInt64, kUInt64, kDouble, kPointer, kText, kString };

    constexpr FormatArgument() : kind_(Kind::kNone), int_(0) {}

    // Integers (char16_t units and bools included) and enumerations, by signedness and width.
    template <typename T>
    requires(std::is_integral_v<T> ||
             std::is_enum_v<T>) constexpr FormatArgument(T value) {  // NOLINT(google-explicit-constructor)
        using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
        const U v = static_cast<U>(value);
        if constexpr (sizeof(U) <= 4) {
            if constexpr (std::is_signed_v<U>) {
                kind_ = Kind::kInt32;
                int_ = static_cast<int32_t>(v);
            } else {
                kind_ = Kind::kUInt32;
                uint_ = static_cast<uint32_t>(v);
            }
        } else if constexpr (std::is_signed_v<U>) {
            kind_ = Kind::kInt64;
            int_ = static_cast<int64_t>(v);
        } else {
            kind_ = Kind::kUInt64;
            uint_ = static_cast<uint64_t>(v);
        }
    }

    template <typename T>
    requires std::is_floating_point_v<T>
    constexpr FormatArgument(T value)  // NOLINT(google-explicit-constructor)
        : kind_(Kind::kDouble), double_(static_cast<double>(value)) {}

    FormatArgument(const char16_t* text)  // NOLINT(google-explicit-constructor)
        : kind_(Kind::kText), text_(text) {}
    FormatArgument(const WideString& string)  // NOLINT(google-explicit-constructor)
        : kind_(Kind::kString), string_(&string) {}
    FormatArgument(const void* pointer)  // NOLINT(google-explicit-constructor)
        : kind_(Kind::kPointer), pointer_(pointer) {}
    constexpr FormatArgument(std::nullptr_t)  // NOLINT(google-explicit-constructor)
        : kind_(Kind::kPointer), pointer_(nullptr) {}
    FormatArgument(const char*) = delete;

    Kind kind() const { return kind_; }

    int32_t AsInt32() const;
    uint32_t AsUInt32() const;
    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    double AsDouble() const;
    // The pointer value, as a signed integer of pointer width widened to 64 bits.
    int64_t AsPointer() const;
    // The text and the most units to read from it (it also ends at its first zero); null when the
    // argument has no text.
    const char16_t* AsText(int32_t* maxUnits) const;

private:
    Kind kind_;
    union {
        int64_t int_;
        uint64_t uint_;
        double double_;
        const void* pointer_;
        const char16_t* text_;
        const WideString* string_;
    };
};

}  // namespace Quibs
