// Fuzzes EncodeFrames: the input is the telemetry block (the first 253 bytes, zero-filled when it is
// shorter), held in an exactly sized heap buffer so that a read past the block is caught. Every frame
// is compared with an independent computation in double arithmetic, rounded to single precision
// after each step (which gives the correctly rounded single result of each operation), and checked
// for the invariants that hold whatever the block holds: preamble, ids and order, the constants of
// frames 4057 and 4060, the unused flag bits and bytes.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "telemetry/encode_frames.h"
#include "fuzz_check.h"

namespace {

constexpr size_t kSize = TelemetryRecord::Size;

// The fields of the block, read the plain way: little-endian bytes copied into the value.
struct Block {
    const uint8_t* bytes;
    float F(size_t offset) const {
        uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) bits = bits << 8 | bytes[offset + static_cast<size_t>(i)];
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double D(size_t offset) const {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[offset + static_cast<size_t>(i)];
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    int32_t I(size_t offset) const {
        uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) bits = bits << 8 | bytes[offset + static_cast<size_t>(i)];
        return static_cast<int32_t>(bits);
    }
    uint8_t B(size_t offset) const { return bytes[offset]; }
};

// One single-precision operation: exact in double for these operands, then one rounding.
float Mul(float a, float b) { return static_cast<float>(static_cast<double>(a) * static_cast<double>(b)); }
float Add(float a, float b) { return static_cast<float>(static_cast<double>(a) + static_cast<double>(b)); }
float Sub(float a, float b) { return static_cast<float>(static_cast<double>(a) - static_cast<double>(b)); }
float Div(float a, float b) { return static_cast<float>(static_cast<double>(a) / static_cast<double>(b)); }

// Truncation toward zero, with 0x80000000 (0x8000000000000000) for NaN, infinities and values
// outside the range.
uint32_t T(double x) {
    const double t = std::trunc(x);
    if (std::isnan(t) || t < -2147483648.0 || t > 2147483647.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int64_t>(t));
}
uint64_t T64(double x) {
    const double t = std::trunc(x);
    if (std::isnan(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return 0x8000000000000000u;
    return static_cast<uint64_t>(static_cast<int64_t>(t));
}

void Put16(uint8_t* d, uint32_t v) {
    d[0] = static_cast<uint8_t>(v & 0xFF);
    d[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
}
void Put32(uint8_t* d, uint32_t v) {
    Put16(d, v);
    Put16(d + 2, v >> 16);
}
uint8_t T8(double x) { return static_cast<uint8_t>(T(x) & 0xFF); }
uint8_t Fraction(float v) { return T8(Mul(Mul(v, 100.0f), 2.0f)); }

void Expect(const DashboardFrame& frame, uint32_t id, const uint8_t (&data)[8]) {
    FUZZ_CHECK(frame.preamble == 0x11223344u, "frame %u: preamble %08x", id, frame.preamble);
    FUZZ_CHECK(frame.id == id, "frame %u in the place of %u", frame.id, id);
    for (int i = 0; i < 8; ++i) {
        FUZZ_CHECK(frame.data[i] == data[i], "frame %u byte %d: %02x, expected %02x", id, i, frame.data[i], data[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    auto bytes = std::make_unique<uint8_t[]>(kSize);
    std::memset(bytes.get(), 0, kSize);
    std::copy(input, input + (size < kSize ? size : kSize), bytes.get());
    const Block r{bytes.get()};

    const auto frames = EncodeFrames(TelemetryRecord(bytes.get()));

    // Invariants first, so that a broken one is named as such.
    const uint32_t ids[6] = {4057, 4060, 4061, 4062, 4063, 4064};
    for (size_t i = 0; i < 6; ++i) {
        FUZZ_CHECK(frames[i].preamble == DashboardFrame::Preamble, "preamble of frame %zu", i);
        FUZZ_CHECK(frames[i].id == ids[i], "frame %zu has id %u", i, frames[i].id);
    }
    FUZZ_CHECK(frames[0].data[0] == 0xE8 && frames[0].data[1] == 0x03, "4057 bytes 0-1 are not 1000");
    FUZZ_CHECK(frames[0].data[6] == 0xE8 && frames[0].data[7] == 0x03, "4057 bytes 6-7 are not 1000");
    FUZZ_CHECK(frames[1].data[6] == 188, "4060 byte 6 is not 188");
    FUZZ_CHECK(frames[2].data[4] <= 0x0F && frames[2].data[5] == 0 && frames[2].data[6] == 0 && frames[2].data[7] == 0,
               "4061 flag word has bits above bit 3");
    FUZZ_CHECK(frames[5].data[5] == 0 && frames[5].data[6] == 0 && frames[5].data[7] == 0, "4064 bytes 5-7 not zero");
    FUZZ_CHECK(EncodeFrames(TelemetryRecord(bytes.get())) == frames, "two encodings of one block differ");

    uint8_t d[8];
    // 4057
    Put16(d + 0, 1000);
    Put16(d + 2, T(r.F(45)));
    Put16(d + 4, T(Add(r.F(167), 40.0f)));
    Put16(d + 6, 1000);
    Expect(frames[0], 4057, d);

    // 4060
    Put16(d + 0, T(Mul(r.F(172), 10.0f)));
    d[2] = Fraction(r.F(57));
    d[3] = Fraction(r.F(61));
    d[4] = Fraction(r.F(65));
    d[5] = Fraction(Div(r.F(209), r.F(145)));
    d[6] = 188;
    const int64_t count = r.I(49);
    d[7] = count < 0 ? 0 : static_cast<uint8_t>((count + 1) % 256);
    Expect(frames[1], 4060, d);

    // 4061
    Put16(d + 0, T(r.F(213)));
    Put16(d + 2, T(r.F(209)));
    Put32(d + 4, (r.B(177) != 0 ? 1u : 0u) | (r.B(178) != 0 ? 2u : 0u) | (r.B(179) != 0 ? 4u : 0u) |
                     (r.B(188) != 0 ? 8u : 0u));
    Expect(frames[2], 4061, d);

    // 4062
    const auto psiToBar = std::bit_cast<float>(0x3D8D3466u);
    Put16(d + 0, T(Mul(Mul(r.F(158), psiToBar), 10.0f)));
    Put16(d + 2, T(Mul(Add(r.F(163), 100.0f), 10.0f)));
    Put32(d + 4, static_cast<uint32_t>(T64(r.F(180)) & 0xFFFFFFFFu));
    Expect(frames[3], 4062, d);

    // 4063
    Put16(d + 0, T(Mul(Mul(std::fabs(r.F(41)), std::bit_cast<float>(0x40666666u)), 10.0f)));
    Put16(d + 2, T(r.D(17)));
    Put16(d + 4, T(Sub(2000.0f, Mul(r.F(53), 450.0f))));
    Put16(d + 6, T(r.F(141)));
    Expect(frames[4], 4063, d);

    // 4064
    for (size_t i = 0; i < 5; ++i) {
        d[i] = Fraction(r.F(189 + 4 * i));
    }
    d[5] = d[6] = d[7] = 0;
    Expect(frames[5], 4064, d);
    return 0;
}
