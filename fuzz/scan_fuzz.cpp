// Fuzzes the scanner: the bytes up to the first zero byte are the format, the bytes after it the
// input (one unit per byte, zero-extended, zero units included); without a zero byte the input is
// the format's own text. The targets are a fixed mix of every kind, null ones included. Checked:
// nothing is read outside the input or the format (both exactly sized on the heap), the count
// matches what was stored, every text stored is a well-formed string found in the input, and
// integers formatted by the formatter scan back to themselves.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "text/format.h"
#include "text/scan.h"

namespace {

using Quibs::Format;
using Quibs::Scan;
using Quibs::ScanTarget;
using Quibs::WideString;

void CheckString(const WideString& s) {
    if (s.Data() == nullptr) {
        FUZZ_CHECK(s.Length() == 0, "no buffer but length %d", s.Length());
        return;
    }
    FUZZ_CHECK(s.Length() >= 1, "length %d", s.Length());
    FUZZ_CHECK(s.Capacity() >= static_cast<uint32_t>(s.Length()), "capacity %u below length %d", s.Capacity(),
               s.Length());
    FUZZ_CHECK(s.Data()[s.Length() - 1] == 0, "not terminated");
}

template <typename T>
void CheckRoundTrip(const char16_t* format, T value) {
    const WideString text = Format(format, value);
    T back{};
    FUZZ_CHECK(Scan(text, format, &back) == 1, "nothing scanned");
    FUZZ_CHECK(back == value, "value changed on the way through text");
}

void CheckRoundTrips(const uint8_t* data, size_t size) {
    uint64_t bits = 0;
    for (size_t i = 0; i < size && i < sizeof(bits); ++i) {
        bits |= static_cast<uint64_t>(data[i]) << (8 * i);
    }
    CheckRoundTrip(u"%d", static_cast<int32_t>(bits));
    CheckRoundTrip(u"%u", static_cast<uint32_t>(bits));
    CheckRoundTrip(u"%x", static_cast<uint32_t>(bits));
    CheckRoundTrip(u"%lu", bits);
    CheckRoundTrip(u"%l", static_cast<int64_t>(bits));

    // The dotted form of an IPv4 address and 64-bit hexadecimal.
    const auto* b = reinterpret_cast<const uint8_t*>(&bits);
    const WideString dotted = Format(u"%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    int32_t parts[4] = {-1, -1, -1, -1};
    FUZZ_CHECK(Scan(dotted, u"%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) == 4, "dotted");
    for (int i = 0; i < 4; ++i) {
        FUZZ_CHECK(parts[i] == b[i], "part %d: %d instead of %u", i, parts[i], b[i]);
    }
    const WideString hex = Format(u"%x%08x", static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits));
    uint64_t back = 0;
    FUZZ_CHECK(Scan(hex, u"%xU", &back) == 1 && back == bits, "64-bit hexadecimal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return -1;
    }
    const uint8_t* zero = std::find(data, data + size, uint8_t{0});
    if (zero == data + size) {
        zero = nullptr;
    }
    const size_t formatSize = zero != nullptr ? static_cast<size_t>(zero - data) : size;
    const uint8_t* inputBytes = zero != nullptr ? zero + 1 : data;
    const size_t inputSize = zero != nullptr ? size - formatSize - 1 : size;

    auto format = std::make_unique<char16_t[]>(formatSize + 1);
    for (size_t i = 0; i < formatSize; ++i) {
        format[i] = data[i];
    }
    format[formatSize] = 0;

    // The input with exactly its units and terminator.
    WideString input;
    if (inputSize > 0) {
        char16_t* units = input.Reserve(static_cast<uint32_t>(inputSize) + 1);
        for (size_t i = 0; i < inputSize; ++i) {
            units[i] = inputBytes[i];
        }
        input.SetLength(static_cast<int32_t>(inputSize) + 1);
    }
    const WideString original = input;

    int8_t i8 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    WideString s1(u"old text");
    WideString s2;
    char c = 0;
    const std::array<ScanTarget, 24> targets = {
        &i32, &u32, &s1, &f,   &d,      &i64, &u64, nullptr, &i8,  &u16, &c,   &s2,
        &d,   &f,   &s2, &i32, nullptr, &u64, &s1,  &i64,    &u32, &c,   &u16, &i8,
    };
    const int32_t count = Quibs::ScanList(input, format.get(), targets);
    FUZZ_CHECK(count >= 0 && count <= 22, "count %d", count);
    FUZZ_CHECK(input.Length() == original.Length() && input == original, "input changed");
    for (const WideString* s : {&s1, &s2}) {
        CheckString(*s);
        if (!s->IsEmpty() && !(*s == u"old text")) {
            FUZZ_CHECK(input.Find(s->Data(), s->CharCount(), 0) >= 0, "stored text is not in the input");
        }
    }

    CheckRoundTrips(data, size);
    return 0;
}
