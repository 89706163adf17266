#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "text/wide_string.h"

namespace Quibs {

// One target of the scanner (scan.h): a pointer to where a scanned value goes, kept with its type.
// Targets are integers of 8, 16, 32 or 64 bits (signed or unsigned; char for "%c"), float, double,
// and WideString for "%s". A null target is skipped by its conversion.
//
// Storing follows the value, not the conversion letter: an integer (from %d %u %x %X %l %lu %c)
// goes into any integer target, converted as C converts integers (keeping the low bits), or into a
// float or double target by its numeric value; a real value (from %f %lf) goes only into a float or
// double target; a text (from %s) only into a WideString. A value whose target cannot take it is not
// assigned and not counted, though the input it was read from is consumed.
//
// A target does not own what it points to; it must outlive the Scan call.
class ScanTarget {
public:
    enum class Kind : uint8_t { kNone, kSigned, kUnsigned, kFloat, kDouble, kString };

    constexpr ScanTarget(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)

    template <typename T>
    requires(std::is_integral_v<T> &&
             !std::is_same_v<T, bool>) constexpr ScanTarget(T* target)  // NOLINT(google-explicit-constructor)
        : kind_(target == nullptr     ? Kind::kNone
                : std::is_signed_v<T> ? Kind::kSigned
                                      : Kind::kUnsigned),
          size_(sizeof(T)),
          pointer_(target) {}

    constexpr ScanTarget(float* target)  // NOLINT(google-explicit-constructor)
        : kind_(target == nullptr ? Kind::kNone : Kind::kFloat), pointer_(target) {}
    constexpr ScanTarget(double* target)  // NOLINT(google-explicit-constructor)
        : kind_(target == nullptr ? Kind::kNone : Kind::kDouble), pointer_(target) {}
    constexpr ScanTarget(WideString* target)  // NOLINT(google-explicit-constructor)
        : kind_(target == nullptr ? Kind::kNone : Kind::kString), pointer_(target) {}

    bool IsNull() const { return kind_ == Kind::kNone; }

    // Each returns whether the value was assigned.
    bool StoreInteger(uint64_t bits, bool isSigned) const;
    bool StoreReal(double value) const;
    bool StoreText(WideString&& text) const;

private:
    Kind kind_ = Kind::kNone;
    uint8_t size_ = 0;  // bytes of an integer target
    void* pointer_ = nullptr;
};

}  // namespace Quibs
