#include "text/wide_string.h"

#include <cstdlib>
#include <cstring>

namespace Quibs {

namespace {

// Allocates exactly `units` 16-bit units. A failed allocation, or one whose byte size would not fit
// in 32 bits, is not recoverable: the process ends at once, without a message and without unwinding.
char16_t* AllocateUnits(uint64_t units) {
    const uint64_t bytes = units * sizeof(char16_t);
    if (units == 0 || bytes > UINT32_MAX) {
        std::abort();
    }
    auto* buffer = static_cast<char16_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (buffer == nullptr) {
        std::abort();
    }
    return buffer;
}

// Units of a zero-terminated text before its zero, stopping after WideString::MaxUnits.
int32_t CountBounded(const char16_t* text) {
    int32_t n = 0;
    while (n < WideString::MaxUnits && text[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

WideString::WideString(const char16_t* text) {
    if (text == nullptr || text[0] == 0) {
        return;
    }
    const int32_t n = CountBounded(text);
    data_ = AllocateUnits(static_cast<uint64_t>(n) + 1);
    std::memcpy(data_, text, static_cast<size_t>(n) * sizeof(char16_t));
    data_[n] = 0;
    length_ = n + 1;
    capacity_ = static_cast<uint32_t>(n) + 1;
}

WideString::WideString(const WideString& other) {
    if (other.length_ <= 0 || other.data_ == nullptr) {
        return;
    }
    ReserveForCopy(static_cast<uint32_t>(other.length_));
    std::memcpy(data_, other.data_, static_cast<size_t>(other.length_) * sizeof(char16_t));
    length_ = other.length_;
}

WideString::WideString(WideString&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
}

WideString& WideString::operator=(const WideString& other) {
    if (this == &other) {
        return *this;
    }
    length_ = 0;
    // A source without a buffer (also the length-1 form) has no units to copy: the result is empty.
    if (other.length_ > 0 && other.data_ != nullptr) {
        ReserveForCopy(static_cast<uint32_t>(other.length_));
        std::memcpy(data_, other.data_, static_cast<size_t>(other.length_) * sizeof(char16_t));
        length_ = other.length_;
    } else if (data_ != nullptr) {
        data_[0] = 0;
    }
    return *this;
}

WideString& WideString::operator=(WideString&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    std::free(data_);
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
    return *this;
}

WideString::~WideString() { std::free(data_); }

void WideString::Clear() {
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

char16_t* WideString::Reserve(uint32_t n) {
    if (n > 1 && n > capacity_) {
        char16_t* grown = AllocateUnits(n);
        if (data_ != nullptr) {
            std::memcpy(grown, data_, static_cast<size_t>(capacity_) * sizeof(char16_t));
            std::free(data_);
        }
        data_ = grown;
        capacity_ = n;
    }
    // n == 0 is outside the contract; it must not turn into a store before the buffer.
    if (data_ != nullptr && n > 0) {
        data_[n - 1] = 0;
    }
    if (length_ > 0 && static_cast<uint32_t>(length_) > n) {
        length_ = static_cast<int32_t>(n);
    }
    return data_;
}

void WideString::ReserveForCopy(uint32_t n) {
    // Reserve allocates nothing for n == 1 on a string without a buffer, but a copy of a string
    // that holds only its terminator needs that one unit to copy into.
    if (Reserve(n) == nullptr) {
        data_ = AllocateUnits(n);
        capacity_ = n;
    }
}

WideString& WideString::Append(const WideString& other) {
    if (other.length_ <= 0 || other.data_ == nullptr) {
        return *this;
    }
    if (IsEmpty()) {
        if (this != &other) {
            *this = other;
        }
        return *this;
    }
    const int32_t otherLength = other.length_;
    const int64_t newLength = static_cast<int64_t>(length_) + otherLength - 1;
    if (newLength < 2 || newLength <= length_) {
        return *this;  // other holds only its terminator
    }
    if (newLength > INT32_MAX) {
        std::abort();  // the byte size would not fit in 32 bits
    }
    const int32_t oldLength = length_;
    Reserve(static_cast<uint32_t>(newLength));
    // other may be this string: read its buffer only after Reserve, and let the ranges overlap.
    std::memmove(data_ + oldLength - 1, other.data_, static_cast<size_t>(otherLength) * sizeof(char16_t));
    length_ = static_cast<int32_t>(newLength);
    return *this;
}

WideString& WideString::AppendChar(char16_t unit) {
    // The length-1 form without a buffer counts as one terminator to write over.
    const int64_t needed = length_ > 0 ? static_cast<int64_t>(length_) + 1 : 2;
    if (needed > INT32_MAX) {
        std::abort();
    }
    if (capacity_ < static_cast<uint64_t>(needed) || data_ == nullptr) {
        char16_t* grown = AllocateUnits(static_cast<uint64_t>(needed));
        if (data_ != nullptr && length_ > 0) {
            std::memcpy(grown, data_, static_cast<size_t>(length_) * sizeof(char16_t));
        }
        std::free(data_);
        data_ = grown;
        capacity_ = static_cast<uint32_t>(needed);
    }
    data_[needed - 2] = unit;
    data_[needed - 1] = 0;
    length_ = static_cast<int32_t>(needed);
    return *this;
}

int32_t WideString::Find(const char16_t* needle, int32_t needleLength, int32_t start) const {
    if (data_ == nullptr || needle == nullptr || start >= length_) {
        return -1;
    }
    if (needleLength < 0) {
        needleLength = 0;
        while (needle[needleLength] != 0) {
            ++needleLength;
        }
    }
    if (start < 0) {
        start = 0;
    }
    const int32_t limit = length_ - needleLength;
    if (start >= limit) {
        return -1;
    }
    const size_t bytes = static_cast<size_t>(needleLength) * sizeof(char16_t);
    for (int32_t i = start; i < limit; ++i) {
        if (data_[i] == needle[0] && std::memcmp(data_ + i, needle, bytes) == 0) {
            return i;
        }
    }
    return -1;
}

WideString WideString::Substring(int32_t start, int32_t count) const {
    WideString result;
    if (length_ <= 0 || data_ == nullptr) {
        return result;
    }
    if (start < 0) {
        start = 0;
    }
    if (start >= length_ - 1) {
        return result;
    }
    int32_t n = 0;
    if (count < 0) {
        // Up to the first zero, which the buffer's terminator guarantees before length - 1.
        const int32_t available = length_ - 1 - start;
        const int32_t bound = available < MaxUnits ? available : MaxUnits;
        while (n < bound && data_[start + n] != 0) {
            ++n;
        }
    } else {
        const int32_t available = length_ - start - 1;
        n = count > available ? available : count;
    }
    if (n == 0) {
        return result;
    }
    result.data_ = AllocateUnits(static_cast<uint64_t>(n) + 1);
    std::memcpy(result.data_, data_ + start, static_cast<size_t>(n) * sizeof(char16_t));
    result.data_[n] = 0;
    result.length_ = n + 1;
    result.capacity_ = static_cast<uint32_t>(n) + 1;
    return result;
}

WideString WideString::FileName() const {
    if (data_ != nullptr && length_ >= 2) {
        for (int32_t i = length_ - 2; i >= 0; --i) {
            if (data_[i] == u'/' || data_[i] == u'\\') {
                return Substring(i + 1);
            }
        }
    }
    return *this;
}

int32_t WideString::ToNarrow(char* out) const {
    if (out == nullptr) {
        return data_ != nullptr ? length_ : 0;
    }
    out[0] = 0;
    if (IsEmpty()) {
        return 0;
    }
    for (int32_t i = 0; i < length_; ++i) {
        out[i] = static_cast<char>(data_[i] & 0xFF);
    }
    return length_;
}

namespace {

// Decodes UTF-8 the engine's way (no validation, one unit per sequence, lead bytes 0xF0-0xFF taken
// like 0xE0-0xEF). Stops at a zero byte or after `count` bytes; a sequence cut short by either
// contributes nothing, and no byte at or beyond the end is read. With out == nullptr only counts.
int32_t DecodeUtf8(const unsigned char* bytes, int32_t count, char16_t* out) {
    int32_t units = 0;
    int32_t i = 0;
    while (i < count && bytes[i] != 0) {
        const uint32_t b = bytes[i];
        uint32_t unit;
        if (b >= 0xE0) {
            if (count - i < 3 || bytes[i + 1] == 0 || bytes[i + 2] == 0) {
                break;
            }
            unit = b * 4096 + bytes[i + 1] * 64u + bytes[i + 2] - 0x2080;
            i += 3;
        } else if (b >= 0xC0) {
            if (count - i < 2 || bytes[i + 1] == 0) {
                break;
            }
            unit = b * 64 + bytes[i + 1] - 0x3080;
            i += 2;
        } else {
            unit = b & 0x7F;
            i += 1;
        }
        if (out != nullptr) {
            out[units] = static_cast<char16_t>(unit & 0xFFFF);
        }
        ++units;
    }
    return units;
}

}  // namespace

WideString& WideString::AssignUtf8(const char* bytes, int32_t count) {
    length_ = 0;
    if (data_ != nullptr) {
        data_[0] = 0;
    }
    if (bytes == nullptr) {
        return *this;
    }
    if (count < 0) {
        count = INT32_MAX;
    }
    const auto* input = reinterpret_cast<const unsigned char*>(bytes);
    // Two passes instead of a temporary array: the first counts, the second decodes into one
    // exactly sized buffer.
    const int32_t units = DecodeUtf8(input, count, nullptr);
    if (units == 0) {
        return *this;
    }
    if (units == INT32_MAX) {
        std::abort();  // units + 1 would not fit the length
    }
    char16_t* buffer = Reserve(static_cast<uint32_t>(units) + 1);
    DecodeUtf8(input, count, buffer);
    buffer[units] = 0;
    length_ = units + 1;
    return *this;
}

WideString WideString::FromBytes(const char* bytes) {
    WideString result;
    if (bytes == nullptr) {
        return result;
    }
    const size_t n = std::strlen(bytes);
    if (n == 0) {
        result.length_ = 1;  // the empty byte text: length 1, no buffer
        return result;
    }
    if (n >= INT32_MAX) {
        std::abort();
    }
    result.data_ = AllocateUnits(static_cast<uint64_t>(n) + 1);
    for (size_t i = 0; i < n; ++i) {
        // Sign extension: 0x80-0xFF become 0xFF80-0xFFFF.
        result.data_[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(bytes[i])));
    }
    result.data_[n] = 0;
    result.length_ = static_cast<int32_t>(n) + 1;
    result.capacity_ = static_cast<uint32_t>(n) + 1;
    return result;
}

bool WideString::operator==(const WideString& other) const {
    const int32_t n = CharCount();
    if (n != other.CharCount()) {
        return false;
    }
    return n == 0 || std::memcmp(data_, other.data_, static_cast<size_t>(n) * sizeof(char16_t)) == 0;
}

bool WideString::operator==(const char16_t* text) const {
    const int32_t n = CharCount();
    if (text == nullptr) {
        return n == 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        // Stop at the text's zero before reading past it (this string may hold a zero unit).
        if (text[i] == 0 || text[i] != data_[i]) {
            return false;
        }
    }
    return text[n] == 0;
}

}  // namespace Quibs
