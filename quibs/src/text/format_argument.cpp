/*
 * Converts one stored formatter argument into the type that a conversion asks for. The kind tag
 * selects which union member is read, so a member is read only under the kind that stored it.
 * Integer reads of non-double values all funnel through the signed 64-bit read and are then cast
 * to the requested width, while doubles branch off first to be saturated at the requested type's
 * own range.
 */
#include "text/format_argument.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Quibs {

namespace {

// Truncates toward zero and saturates at [low, high]; NaN gives 0.
template <typename T>
T SaturatingFromDouble(double value) {
    // NaN fails both range comparisons below, so without this test it would reach the cast, which
    // is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
    // 2^31, 2^32, 2^63 or 2^64: the first value above the range (max() + 1 rounds to it exactly).
    constexpr double kHighExclusive = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    // For unsigned targets the low bound is 0, so -3.7 gives 0 instead of wrapping.
    if (value <= kLow) {
        return std::numeric_limits<T>::min();
    }
    if (value >= kHighExclusive) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

}  // namespace

int32_t FormatArgument::AsInt32() const {
    // The cast keeps the low 32 bits: an unsigned 4294967295 reads as -1.
    return kind_ == Kind::kDouble ? SaturatingFromDouble<int32_t>(double_) : static_cast<int32_t>(AsUInt64());
}

uint32_t FormatArgument::AsUInt32() const {
    return kind_ == Kind::kDouble ? SaturatingFromDouble<uint32_t>(double_) : static_cast<uint32_t>(AsUInt64());
}

int64_t FormatArgument::AsInt64() const {
    switch (kind_) {
        case Kind::kInt32:
        case Kind::kInt64:
            return int_;
        case Kind::kUInt32:
        case Kind::kUInt64:
            return static_cast<int64_t>(uint_);
        case Kind::kDouble:
            return SaturatingFromDouble<int64_t>(double_);
        case Kind::kPointer:
            return AsPointer();
        case Kind::kNone:
        case Kind::kText:
        case Kind::kString:
            break;
    }
    return 0;
}

uint64_t FormatArgument::AsUInt64() const {
    // Doubles cannot take the signed path: 1e19 would stop at 2^63 - 1, and -1.0 would wrap to
    // 2^64 - 1 instead of giving 0.
    if (kind_ == Kind::kDouble) {
        return SaturatingFromDouble<uint64_t>(double_);
    }
    return static_cast<uint64_t>(AsInt64());
}

double FormatArgument::AsDouble() const {
    switch (kind_) {
        case Kind::kInt32:
        case Kind::kInt64:
            return static_cast<double>(int_);
        case Kind::kUInt32:
        case Kind::kUInt64:
            // Read as unsigned, so values from 2^63 up stay positive.
            return static_cast<double>(uint_);
        case Kind::kDouble:
            return double_;
        case Kind::kNone:
        case Kind::kPointer:
        case Kind::kText:
        case Kind::kString:
            break;
    }
    return 0.0;
}

int64_t FormatArgument::AsPointer() const {
    const void* address = nullptr;
    switch (kind_) {
        case Kind::kPointer:
            address = pointer_;
            break;
        case Kind::kText:
            address = text_;
            break;
        case Kind::kString:
            // The address of the string's units, not of the WideString object.
            address = string_->Data();
            break;
        case Kind::kInt32:
        case Kind::kInt64:
            return int_;
        case Kind::kUInt32:
        case Kind::kUInt64:
            return static_cast<int64_t>(uint_);
        case Kind::kNone:
        case Kind::kDouble:
            return 0;
    }
    // A signed integer of pointer width, widened to 64 bits.
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(address));
}

const char16_t* FormatArgument::AsText(int32_t* maxUnits) const {
    if (kind_ == Kind::kText) {
        *maxUnits = INT32_MAX;
        // A bare pointer carries no count, so only its zero ends the text; a null pointer is
        // passed on for the caller to test.
        return text_;
    }
    if (kind_ == Kind::kString) {
        // A string's units are bounded by its own count, whatever its buffer holds beyond.
        *maxUnits = string_->CharCount();
        return string_->Data();
    }
    *maxUnits = 0;
    return nullptr;
}

}  // namespace Quibs
