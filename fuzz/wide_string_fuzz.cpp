// Fuzzes the two conversions of 8-bit text into WideString: AssignUtf8 (with the byte count, with
// -1 up to the zero byte, over a string that already has a buffer, and over a prefix) and FromBytes,
// checked against a plain reference decoder, for exact allocation and the terminator, and by the
// round trip of FromBytes through ToNarrow. The input lies in exactly sized heap buffers, so that a
// read past its end is caught.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "text/wide_string.h"

namespace {

using Quibs::WideString;

// The engine's decoding written out plainly: one unit per sequence by the lead byte's formula,
// modulo 0x10000, no validation; a sequence cut short by the end or by a zero byte adds nothing.
std::u16string ReferenceUtf8(const uint8_t* bytes, size_t count) {
    std::u16string units;
    size_t i = 0;
    while (i < count && bytes[i] != 0) {
        const int64_t b = bytes[i];
        int64_t unit;
        if (b >= 0xE0) {
            if (count - i < 3 || bytes[i + 1] == 0 || bytes[i + 2] == 0) break;
            unit = b * 4096 + bytes[i + 1] * 64 + bytes[i + 2] - 0x2080;
            i += 3;
        } else if (b >= 0xC0) {
            if (count - i < 2 || bytes[i + 1] == 0) break;
            unit = b * 64 + bytes[i + 1] - 0x3080;
            i += 2;
        } else {
            unit = b & 0x7F;
            i += 1;
        }
        units += static_cast<char16_t>(((unit % 0x10000) + 0x10000) % 0x10000);
    }
    return units;
}

std::u16string Units(const WideString& s) {
    return s.CharCount() > 0 ? std::u16string(s.Data(), static_cast<size_t>(s.CharCount())) : std::u16string();
}

// A string made from text: exactly the units plus the terminator when there is text, else empty.
void CheckHolds(const WideString& s, const std::u16string& expected, bool exact, const char* what) {
    if (expected.empty()) {
        FUZZ_CHECK(s.IsEmpty(), "%s: not empty", what);
        return;
    }
    const auto length = static_cast<int32_t>(expected.size()) + 1;
    FUZZ_CHECK(s.Data() != nullptr && s.Length() == length, "%s: length %d instead of %d", what, s.Length(), length);
    FUZZ_CHECK(s.Data()[length - 1] == 0, "%s: not terminated", what);
    FUZZ_CHECK(Units(s) == expected, "%s: units differ", what);
    FUZZ_CHECK(s.Capacity() >= static_cast<uint32_t>(length), "%s: capacity %u", what, s.Capacity());
    if (exact) {
        FUZZ_CHECK(s.Capacity() == static_cast<uint32_t>(length), "%s: capacity %u not exact for %d", what,
                   s.Capacity(), length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return -1;
    }
    // The bytes without a terminator, and a zero-terminated copy.
    auto bytes = std::make_unique<char[]>(size > 0 ? size : 1);
    std::copy(data, data + size, bytes.get());
    auto terminated = std::make_unique<char[]>(size + 1);
    std::copy(data, data + size, terminated.get());
    terminated[size] = 0;
    const auto* unsignedBytes = reinterpret_cast<const uint8_t*>(bytes.get());
    const std::u16string expected = ReferenceUtf8(unsignedBytes, size);

    WideString counted;
    counted.AssignUtf8(bytes.get(), static_cast<int32_t>(size));
    CheckHolds(counted, expected, true, "AssignUtf8 with the count");

    WideString toZero;
    toZero.AssignUtf8(terminated.get());
    CheckHolds(toZero, expected, true, "AssignUtf8 to the zero byte");

    WideString reused(u"a previous text, longer than some inputs and shorter than others");
    reused.AssignUtf8(bytes.get(), static_cast<int32_t>(size));
    CheckHolds(reused, expected, false, "AssignUtf8 over a buffer");

    const size_t prefix = size / 2;
    reused.AssignUtf8(bytes.get(), static_cast<int32_t>(prefix));
    CheckHolds(reused, ReferenceUtf8(unsignedBytes, prefix), false, "AssignUtf8 of a prefix");

    // FromBytes: one unit per byte up to the zero byte, by sign extension.
    const size_t narrowLength = std::strlen(terminated.get());
    const WideString widened = WideString::FromBytes(terminated.get());
    if (narrowLength == 0) {
        FUZZ_CHECK(widened.Data() == nullptr && widened.Length() == 1, "FromBytes of an empty text");
    } else {
        std::u16string units;
        for (size_t i = 0; i < narrowLength; ++i) {
            units += static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(terminated[i])));
        }
        CheckHolds(widened, units, true, "FromBytes");

        // Keeping the low byte of each unit gives the bytes back.
        const int32_t needed = widened.ToNarrow(nullptr);
        FUZZ_CHECK(needed == static_cast<int32_t>(narrowLength) + 1, "ToNarrow needs %d", needed);
        auto narrow = std::make_unique<char[]>(static_cast<size_t>(needed));
        FUZZ_CHECK(widened.ToNarrow(narrow.get()) == needed, "ToNarrow wrote a different count");
        FUZZ_CHECK(std::memcmp(narrow.get(), terminated.get(), narrowLength + 1) == 0, "ToNarrow differs");
    }
    return 0;
}
