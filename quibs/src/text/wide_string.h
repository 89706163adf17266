#pragma once

#include <cstdint>

namespace Quibs {

// The engine's one text type: 16-bit code units (UTF-16), with a length that counts the
// terminating zero, so that the buffer can be handed to wide-character system calls as it is.
//
// Three forms are empty: no buffer and length 0 (a default-constructed string), a buffer holding
// only the zero (length 1, what the formatter returns for empty output), and length 1 with no
// buffer (what widening an empty byte text gives). Every operation treats all three as empty.
//
// Allocation is always exact: a buffer is sized to the units asked for and never rounded up.
// A string owns its buffer; copies allocate, moves take it over. Texts counted from a
// zero-terminated pointer stop after MaxUnits units. An allocation that fails, or whose byte
// size would not fit in 32 bits, ends the process at once: no operation throws.
//
// Not thread-safe: a string is used by one thread at a time.
class WideString {
public:
    static constexpr int32_t MaxUnits = 1 << 20;  // bound for counting a zero-terminated text

    WideString() = default;
    WideString(const char16_t* text);  // NOLINT(google-explicit-constructor): texts convert freely
    WideString(const WideString& other);
    WideString(WideString&& other) noexcept;
    WideString& operator=(const WideString& other);
    WideString& operator=(WideString&& other) noexcept;
    ~WideString();

    // Frees the buffer; data, length and capacity all become 0.
    void Clear();

    // Makes room for a text of n units including its terminator (exactly n units when it must
    // grow), stores a zero at index n - 1 and cuts the length to n when it was longer. Returns the
    // buffer, or null when there is none (only for n <= 1 on a string without a buffer). The
    // caller then copies its units and sets the length with SetLength.
    char16_t* Reserve(uint32_t n);

    WideString& Append(const WideString& other);
    WideString& AppendChar(char16_t unit);

    // Index of the first match of needle at or after start, or -1. A negative needleLength means
    // the needle is counted up to its zero (without the MaxUnits bound).
    int32_t Find(const char16_t* needle, int32_t needleLength = -1, int32_t start = 0) const;

    // A new string of count units from start (count < 0: to the end). Out-of-range input is
    // clamped or gives the empty string.
    WideString Substring(int32_t start, int32_t count = -1) const;

    // The part of a path after its last '/' or '\'; the whole text when there is none.
    WideString FileName() const;

    // 8-bit text made by keeping the low byte of each unit, terminator included. With a null
    // buffer, returns the bytes needed (0 for a string without text); otherwise stores a zero in
    // out[0] first and returns the bytes written (0 for an empty string). The caller's buffer must
    // hold ToNarrow(nullptr) bytes and at least one byte (an empty string still stores its zero).
    int32_t ToNarrow(char* out) const;

    // Replaces the contents with text decoded from UTF-8 (count < 0: up to the zero byte). No
    // validation; never reads past the end of the input, also for a sequence cut short there.
    WideString& AssignUtf8(const char* bytes, int32_t count = -1);

    // One unit per byte by sign extension (0x80-0xFF become 0xFF80-0xFFFF), no decoding.
    static WideString FromBytes(const char* bytes);

    const char16_t* Data() const { return data_; }
    char16_t* Data() { return data_; }
    int32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    // Sets the length after a caller has filled a buffer obtained from Reserve.
    void SetLength(int32_t length) { length_ = length; }

    // Number of characters: length - 1 when there is a buffer and length >= 1, else 0.
    int32_t CharCount() const { return (data_ != nullptr && length_ >= 1) ? length_ - 1 : 0; }
    bool IsEmpty() const { return length_ == 0 || data_ == nullptr || length_ == 1; }

    // Compares the characters only (all empty forms are equal to each other and to u"").
    bool operator==(const WideString& other) const;
    bool operator==(const char16_t* text) const;

private:
    // Reserve(n) that also allocates the single unit of a terminator-only copy.
    void ReserveForCopy(uint32_t n);

    char16_t* data_ = nullptr;
    int32_t length_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace Quibs
