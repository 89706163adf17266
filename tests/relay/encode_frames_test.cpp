/*
 * Checks the frames that EncodeFrames makes from one telemetry record. Hand-worked bytes cover the
 * frame layout, an all-zero record and a table of edge cases, each setting a few fields and
 * looking at part of one frame. A second encoder, written here with its own rounding and range
 * rules, then works out the same frames for thousands of random records, and the two results must
 * agree byte for byte. The records come from a builder that writes values at byte offsets, so the
 * offsets here and in the encoder have to stay in step.
 */
#include "telemetry/encode_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/telemetry_record_builder.h"

namespace {

using Quibs::Testing::TelemetryRecordBuilder;
using Bytes = std::vector<uint8_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Bytes FrameBytes(const DashboardFrame& frame) { return Bytes(frame.Bytes(), frame.Bytes() + DashboardFrame::Size); }

// Looks the frame up by id, so the edge cases do not depend on the order of the array. An unknown
// id records a failure without stopping the test and returns the first frame, since a reference
// must refer to something; the byte comparison that follows then means nothing. The result points
// into the caller's array and must not outlive it.
const DashboardFrame& FrameWithId(const std::array<DashboardFrame, FrameCount>& frames, uint32_t id) {
    for (const DashboardFrame& frame : frames) {
        if (frame.id == id) return frame;
    }
    ADD_FAILURE() << "no frame " << id;
    return frames[0];
}

TEST(DashboardFrameTest, GoesOnTheWireAsPreambleIdAndData) {
    DashboardFrame frame = DashboardFrame::WithId(4057);
    for (uint8_t i = 0; i < 8; ++i) frame.data[i] = static_cast<uint8_t>(0xA0 + i);
    // Both header numbers go out low byte first: 4057 is 0x0FD9, so D9 comes before 0F, and the
    // preamble 0x11223344 starts with 44.
    EXPECT_EQ(FrameBytes(frame), (Bytes{0x44, 0x33, 0x22, 0x11, 0xD9, 0x0F, 0x00, 0x00,  //
                                        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

TEST(DashboardFrameTest, ComparesAllSixteenBytes) {
    const DashboardFrame a = DashboardFrame::WithId(4061);
    DashboardFrame b = a;
    EXPECT_EQ(a, b);
    // Each step changes one field of a fresh copy, so the inequality can come from that field
    // alone. The last data byte is used because a comparison that stops short would miss it.
    b.data[7] = 1;
    EXPECT_NE(a, b);
    b = a;
    b.id = 4062;
    EXPECT_NE(a, b);
    b = a;
    b.preamble = 0;
    EXPECT_NE(a, b);
}

TEST(EncodeFramesTest, AllZeroRecordWithReadyFlag) {
    // With the other fields at zero, the nonzero data bytes are those that constants and offsets
    // put there, such as 1000 as E8 03 or the 40 added to the temperature as 28.
    const TelemetryRecordBuilder block = TelemetryRecordBuilder().Ready();
    const auto frames = EncodeFrames(TelemetryRecord(block.Data()));
    const std::vector<Bytes> expected = {
        // 4057: 1000, T16(0), T16(0 + 40), 1000
        {0x44, 0x33, 0x22, 0x11, 0xD9, 0x0F, 0, 0, 0xE8, 0x03, 0x00, 0x00, 0x28, 0x00, 0xE8, 0x03},
        // 4060: bytes 0 to 5 zero (0 / 0 is a NaN), 188, I[49] + 1
        {0x44, 0x33, 0x22, 0x11, 0xDC, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0xBC, 0x01},
        // 4061
        {0x44, 0x33, 0x22, 0x11, 0xDD, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // 4062: (0 + 100) x 10 = 1000 in bytes 2-3
        {0x44, 0x33, 0x22, 0x11, 0xDE, 0x0F, 0, 0, 0x00, 0x00, 0xE8, 0x03, 0, 0, 0, 0},
        // 4063: 2000 - 0 x 450 in bytes 4-5
        {0x44, 0x33, 0x22, 0x11, 0xDF, 0x0F, 0, 0, 0, 0, 0, 0, 0xD0, 0x07, 0, 0},
        // 4064
        {0x44, 0x33, 0x22, 0x11, 0xE0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(FrameBytes(frames[i]), expected[i]) << "frame " << i;
    }
}

// One row per edge case: a record that is all zeros except the ready flag and the fields the
// row sets, and the data bytes expected from `first` on in the named frame.
struct EdgeCase {
    std::string name;
    std::function<void(TelemetryRecordBuilder&)> set;
    uint32_t frameId;
    size_t first;
    Bytes expected;
};

// Captures the offset and value by copy, because the setter runs long after this call has
// returned.
std::function<void(TelemetryRecordBuilder&)> SetSingle(size_t offset, float value) {
    return [=](TelemetryRecordBuilder& b) { b.Single(offset, value); };
}

TEST(EncodeFramesTest, EdgeCases) {
    // Expected bytes are worked by hand. For a fraction, 0.999 x 100 x 2 is 199.8, cut to 199 or
    // C7; 1.28 gives 256, whose low byte is 00; -0.5 gives -100, whose low byte is 9C. Two-byte
    // results are listed low byte first, so 1000 is E8, 03.
    const std::vector<EdgeCase> cases = {
        // Speed: magnitude, metres per second to tenths of km/h.
        {"speed 27.7778", SetSingle(41, 27.7778f), 4063, 0, {0xE8, 0x03}},
        {"speed -10 drops the sign", SetSingle(41, -10.0f), 4063, 0, {0x68, 0x01}},
        {"speed +10", SetSingle(41, 10.0f), 4063, 0, {0x68, 0x01}},
        // 0.25 x 3.6 rounds up to 0.9 in single precision: 9, where unrounded arithmetic gives 8.
        {"speed rounded per step", SetSingle(41, 0.25f), 4063, 0, {0x09, 0x00}},
        {"speed NaN", SetSingle(41, kNaN), 4063, 0, {0x00, 0x00}},
        {"speed -infinity", SetSingle(41, -kInf), 4063, 0, {0x00, 0x00}},
        // Fractions x 100 x 2 into one byte.
        {"fraction 1.0", SetSingle(57, 1.0f), 4060, 2, {0xC8}},
        {"fraction 0.999 truncates", SetSingle(57, 0.999f), 4060, 2, {0xC7}},
        {"fraction 1.28 wraps", SetSingle(57, 1.28f), 4060, 2, {0x00}},
        {"fraction -0.5", SetSingle(57, -0.5f), 4060, 2, {0x9C}},
        {"fraction NaN", SetSingle(57, kNaN), 4060, 2, {0x00}},
        {"fraction 0.01 rounded per step", SetSingle(57, 0.01f), 4060, 2, {0x02}},
        {"fraction at 61", SetSingle(61, 0.5f), 4060, 3, {0x64}},
        {"fraction at 65", SetSingle(65, 0.25f), 4060, 4, {0x32}},
        {"fraction infinity", SetSingle(65, kInf), 4060, 4, {0x00}},
        {"fraction at 189", SetSingle(189, 0.5f), 4064, 0, {0x64, 0, 0, 0, 0, 0, 0, 0}},
        {"fraction at 193", SetSingle(193, 1.0f), 4064, 1, {0xC8}},
        {"fraction at 197", SetSingle(197, 0.005f), 4064, 2, {0x01}},
        {"fraction at 201", SetSingle(201, -0.005f), 4064, 3, {0xFF}},
        {"fraction at 205 NaN", SetSingle(205, kNaN), 4064, 4, {0x00, 0, 0, 0}},
        // Quotient F[209] / F[145] x 100 x 2.
        {"quotient 1 / 2", [](TelemetryRecordBuilder& b) { b.Single(209, 1.0f).Single(145, 2.0f); }, 4060, 5, {0x64}},
        {"quotient by zero is infinite",
         [](TelemetryRecordBuilder& b) { b.Single(209, 1.0f).Single(145, 0.0f); },
         4060,
         5,
         {0x00}},
        {"quotient 0 / 0 is NaN", SetSingle(145, 0.0f), 4060, 5, {0x00}},
        // 21 / 40 is 0.52499998 in single precision: 104, where unrounded arithmetic gives 105.
        {"quotient rounded per step",
         [](TelemetryRecordBuilder& b) { b.Single(209, 21.0f).Single(145, 40.0f); },
         4060,
         5,
         {0x68}},
        // Pressure, psi to tenths of a bar.
        {"pressure 100 psi", SetSingle(158, 100.0f), 4062, 0, {0x44, 0x00}},
        {"pressure rounded per step", SetSingle(158, 100.076f), 4062, 0, {0x45, 0x00}},
        // Temperature with its +40 offset.
        {"temperature -41.5", SetSingle(167, -41.5f), 4057, 4, {0xFF, 0xFF}},
        {"temperature 90", SetSingle(167, 90.0f), 4057, 4, {0x82, 0x00}},
        // (F[163] + 100) x 10.
        {"-100.05 gives T(-0.5) = 0", SetSingle(163, -100.05f), 4062, 2, {0x00, 0x00}},
        {"163 rounded per step", SetSingle(163, 0.7f), 4062, 2, {0xEF, 0x03}},
        // F[172] x 10.
        {"172 x 10", SetSingle(172, 12.34f), 4060, 0, {0x7B, 0x00}},
        {"172 rounded per step", SetSingle(172, 0.7f), 4060, 0, {0x07, 0x00}},
        // 2000 - F[53] x 450.
        {"53 is 1", SetSingle(53, 1.0f), 4063, 4, {0x0E, 0x06}},
        {"53 rounded per step", SetSingle(53, 0.1f), 4063, 4, {0xA3, 0x07}},
        // Plain T16 of a single.
        {"T16 of -1", SetSingle(45, -1.0f), 4057, 2, {0xFF, 0xFF}},
        {"T16 keeps the low 16 bits", SetSingle(45, 70000.0f), 4057, 2, {0x70, 0x11}},
        {"T16 above int32 range", SetSingle(45, 1e10f), 4057, 2, {0x00, 0x00}},
        {"T16 just below 2^31", SetSingle(45, 2147483520.0f), 4057, 2, {0x80, 0xFF}},
        {"T16 of 2^31", SetSingle(45, 2147483648.0f), 4057, 2, {0x00, 0x00}},
        {"T16 of -2^31", SetSingle(45, -2147483648.0f), 4057, 2, {0x00, 0x00}},
        {"T16 of +infinity", SetSingle(45, kInf), 4057, 2, {0x00, 0x00}},
        {"T16 of NaN", SetSingle(45, kNaN), 4057, 2, {0x00, 0x00}},
        {"T16 of 141", SetSingle(141, -2.5f), 4063, 6, {0xFE, 0xFF}},
        {"T16 of 213", SetSingle(213, 300.0f), 4061, 0, {0x2C, 0x01}},
        {"T16 of 209", SetSingle(209, -300.0f), 4061, 2, {0xD4, 0xFE}},
        // The double is truncated directly: 2^24 + 1 would become 2^24 in single precision.
        {"double 2^24 + 1", [](TelemetryRecordBuilder& b) { b.Double(17, 16777217.0); }, 4063, 2, {0x01, 0x00}},
        {"double just below 2^31",
         [](TelemetryRecordBuilder& b) { b.Double(17, 2147483647.9); },
         4063,
         2,
         {0xFF, 0xFF}},
        {"double 2^31", [](TelemetryRecordBuilder& b) { b.Double(17, 2147483648.0); }, 4063, 2, {0x00, 0x00}},
        {"double -2^31 - 0.5", [](TelemetryRecordBuilder& b) { b.Double(17, -2147483648.5); }, 4063, 2, {0x00, 0x00}},
        {"double -1.5", [](TelemetryRecordBuilder& b) { b.Double(17, -1.5); }, 4063, 2, {0xFF, 0xFF}},
        {"double NaN",
         [](TelemetryRecordBuilder& b) { b.Double(17, std::numeric_limits<double>::quiet_NaN()); },
         4063,
         2,
         {0x00, 0x00}},
        // I[49]: 0 when negative, else the low 8 bits of I + 1.
        {"count -1", [](TelemetryRecordBuilder& b) { b.Int32(49, -1); }, 4060, 7, {0x00}},
        {"count 0", [](TelemetryRecordBuilder& b) { b.Int32(49, 0); }, 4060, 7, {0x01}},
        {"count 255 wraps", [](TelemetryRecordBuilder& b) { b.Int32(49, 255); }, 4060, 7, {0x00}},
        {"count int32 max wraps",
         [](TelemetryRecordBuilder& b) { b.Int32(49, std::numeric_limits<int32_t>::max()); },
         4060,
         7,
         {0x00}},
        {"count int32 min",
         [](TelemetryRecordBuilder& b) { b.Int32(49, std::numeric_limits<int32_t>::min()); },
         4060,
         7,
         {0x00}},
        // Flag word.
        {"flag 177", [](TelemetryRecordBuilder& b) { b.Byte(177, 1); }, 4061, 4, {0x01, 0, 0, 0}},
        {"flag 178", [](TelemetryRecordBuilder& b) { b.Byte(178, 0xFF); }, 4061, 4, {0x02, 0, 0, 0}},
        {"flag 179", [](TelemetryRecordBuilder& b) { b.Byte(179, 2); }, 4061, 4, {0x04, 0, 0, 0}},
        {"flag 188", [](TelemetryRecordBuilder& b) { b.Byte(188, 0x80); }, 4061, 4, {0x08, 0, 0, 0}},
        {"all flags",
         [](TelemetryRecordBuilder& b) { b.Byte(177, 1).Byte(178, 1).Byte(179, 1).Byte(188, 1); },
         4061,
         4,
         {0x0F, 0, 0, 0}},
        {"bytes between the flags are not read",
         [](TelemetryRecordBuilder& b) { b.Byte(176, 1).Byte(184, 1).Byte(187, 1); },
         4061,
         4,
         {0x00, 0, 0, 0}},
        // T64L: the low 32 bits of a 64-bit truncation.
        {"T64L of 3e9", SetSingle(180, 3000000000.0f), 4062, 4, {0x00, 0x5E, 0xD0, 0xB2}},
        {"T64L of -1", SetSingle(180, -1.0f), 4062, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"T64L of 2^32 + 512", SetSingle(180, 4294967808.0f), 4062, 4, {0x00, 0x02, 0x00, 0x00}},
        {"T64L above int64 range", SetSingle(180, 1e19f), 4062, 4, {0x00, 0x00, 0x00, 0x00}},
        {"T64L of -infinity", SetSingle(180, -kInf), 4062, 4, {0x00, 0x00, 0x00, 0x00}},
        {"T64L of NaN", SetSingle(180, kNaN), 4062, 4, {0x00, 0x00, 0x00, 0x00}},
    };

    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that a field set by one cannot leak into the next.
        TelemetryRecordBuilder block;
        block.Ready();
        c.set(block);
        const auto frames = EncodeFrames(TelemetryRecord(block.Data()));
        const DashboardFrame& frame = FrameWithId(frames, c.frameId);
        // Keeps the range read below inside the eight data bytes; a mistyped row ends the test
        // here instead of reading past the array.
        ASSERT_LE(c.first + c.expected.size(), 8u);
        // Compares the listed bytes only. The case "fraction 1.0" looks at byte 2 of frame 4060
        // and says nothing of byte 7, which is 1 there because the count is zero.
        EXPECT_EQ(Bytes(frame.data + c.first, frame.data + c.first + c.expected.size()), c.expected);
    }
}

TEST(EncodeFramesTest, ConstantsAreNeverAllZero) {
    // Whatever the record holds, 4057 and 4060 carry constants, so they are never all-zero.
    TelemetryRecordBuilder block;
    // All bits set makes every floating-point field a NaN and the count -1, all of which encode as
    // zero. What is left in these two frames is the constants alone.
    for (size_t i = 0; i < TelemetryRecordBuilder::Size; ++i) block.Byte(i, 0xFF);
    const auto frames = EncodeFrames(TelemetryRecord(block.Data()));
    // Frames are taken by position here: 4057 is first and 4060 second. 1000 is 0x03E8, so byte 0
    // is the low half of the first constant and byte 7 the high half of the second.
    EXPECT_EQ(frames[0].data[0], 0xE8);
    EXPECT_EQ(frames[0].data[7], 0x03);
    EXPECT_EQ(frames[1].data[6], 188);
}

// A second, independent computation of the frames: every single-precision step done in double
// and rounded to single at once (exact for +, -, x and / of singles), every truncation done with
// std::trunc and a range check on the result. Any change of rounding in the encoder, such as a
// step kept in double or fused with the next, shows up as a difference.
class ReferenceEncoder {
public:
    // Keeps the pointer and copies nothing, so the record must outlive this object. The furthest
    // read is the single at 213, so at least 217 bytes are needed.
    explicit ReferenceEncoder(const uint8_t* bytes) : bytes_(bytes) {}

    std::array<Bytes, FrameCount> Frames() const {
        std::array<Bytes, FrameCount> frames;
        for (size_t i = 0; i < FrameCount; ++i) {
            const uint32_t id = FrameIds[i];
            // Data bytes start at zero, and those that no step below writes stay so, such as bytes
            // 5 to 7 of the third and of the last frame. Two bytes are enough for the id, since
            // the ids run from 4057 to 4064.
            frames[i] = {
                0x44, 0x33, 0x22, 0x11, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0, 0, 0, 0, 0,
                0,    0,    0,    0};
        }
        // The factors, 3.6 for speed and psi to bar for pressure, are given as bit patterns so
        // that the exact single-precision value is fixed. A neighbouring value could move a
        // product across a whole number and change the truncated result.
        const float c36 = std::bit_cast<float>(uint32_t{0x40666666});
        const float cPsi = std::bit_cast<float>(uint32_t{0x3D8D3466});

        // Skips the four preamble and four id bytes, so the indexes on d below are those of the
        // frame's data.
        uint8_t* d = frames[0].data() + 8;
        Low16(d + 0, 1000);
        Low16(d + 2, T32(F(45)));
        Low16(d + 4, T32(Add(F(167), 40)));
        Low16(d + 6, 1000);

        d = frames[1].data() + 8;
        Low16(d + 0, T32(Mul(F(172), 10)));
        d[2] = Fraction(F(57));
        d[3] = Fraction(F(61));
        d[4] = Fraction(F(65));
        // A zero divisor gives an infinity or a NaN, which T32 turns into INT32_MIN; its low byte
        // is 0, so no separate check is needed.
        d[5] = Fraction(Div(F(209), F(145)));
        d[6] = 188;
        // Widened to 64 bits so that adding 1 to the largest 32-bit count cannot overflow:
        // 2147483647 + 1 is 2^31, and its remainder by 256 is 0.
        const int64_t count = I(49);
        d[7] = count < 0 ? 0 : static_cast<uint8_t>((count + 1) % 256);

        d = frames[2].data() + 8;
        Low16(d + 0, T32(F(213)));
        Low16(d + 2, T32(F(209)));
        // Any nonzero byte counts as a set flag, whatever its bits: 0x80 at offset 188 adds 8, the
        // same as 1 would.
        d[4] = static_cast<uint8_t>((bytes_[177] ? 1 : 0) + (bytes_[178] ? 2 : 0) + (bytes_[179] ? 4 : 0) +
                                    (bytes_[188] ? 8 : 0));

        d = frames[3].data() + 8;
        Low16(d + 0, T32(Mul(Mul(F(158), cPsi), 10)));
        // The sum is rounded before it is multiplied. For 0.7 the sum is a little under 100.7, yet
        // the product rounds to 1007; without rounding it would stay just below and be cut to
        // 1006.
        Low16(d + 2, T32(Mul(Add(F(163), 100), 10)));
        // Made unsigned so that the shifts below take the plain two's complement bits, low byte
        // first: -1 gives four FF bytes. The upper half of the 64-bit value is dropped.
        const uint64_t wide = static_cast<uint64_t>(T64(F(180)));
        for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(wide >> (8 * i));

        d = frames[4].data() + 8;
        // The sign goes before anything else, so -10 becomes 36 km/h and then 360, and minus
        // infinity is handled like plus infinity.
        Low16(d + 0, T32(Mul(Mul(std::fabs(F(41)), c36), 10)));
        // The double goes to T32 as it is; narrowing it to single first would lose the last digit
        // of 16777217.
        Low16(d + 2, T32(D(17)));
        // For 0.1, the product rounds to exactly 45 and the result is 1955. Kept unrounded it
        // would be slightly over 45, and the difference would be cut to 1954.
        Low16(d + 4, T32(Sub(2000, Mul(F(53), 450))));
        Low16(d + 6, T32(F(141)));

        d = frames[5].data() + 8;
        for (int i = 0; i < 5; ++i) d[i] = Fraction(F(189 + 4 * i));
        return frames;
    }

private:
    // In these four helpers the cast back to float is where a step gets rounded. Nested calls
    // therefore round after the inner step and again after the outer one, which a single
    // expression in double would not do.
    static float Add(float a, float b) { return static_cast<float>(double{a} + double{b}); }
    static float Sub(float a, float b) { return static_cast<float>(double{a} - double{b}); }
    static float Mul(float a, float b) { return static_cast<float>(double{a} * double{b}); }
    static float Div(float a, float b) { return static_cast<float>(double{a} / double{b}); }

    // Non-finite values are turned away first, as a NaN would pass both range comparisons and
    // casting it is undefined. The range is checked after truncation, so 2147483647.9 is still
    // accepted as 2147483647, while 2^31 is not. Everything refused becomes INT32_MIN, whose low
    // 16 bits are zero, and that is why such input shows up as zero bytes.
    static int64_t T32(double x) {
        if (!std::isfinite(x)) return INT32_MIN;
        const double t = std::trunc(x);
        if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
        return static_cast<int64_t>(t);
    }
    static int64_t T64(double x) {
        if (!std::isfinite(x)) return INT64_MIN;
        const double t = std::trunc(x);
        // The upper bound is excluded with >= because the largest 64-bit integer has no exact
        // double; 2^63 is the first value that does not fit.
        if (t < -0x1p63 || t >= 0x1p63) return INT64_MIN;
        return static_cast<int64_t>(t);
    }
    // Goes through an unsigned type so that negative numbers wrap as two's complement: -300 is
    // 0xFED4 and is stored as D4, FE.
    static void Low16(uint8_t* out, int64_t v) {
        const uint64_t u = static_cast<uint64_t>(v);
        out[0] = static_cast<uint8_t>(u & 0xFF);
        out[1] = static_cast<uint8_t>((u >> 8) & 0xFF);
    }
    static uint8_t Fraction(float v) {
        return static_cast<uint8_t>(static_cast<uint64_t>(T32(Mul(Mul(v, 100), 2))) & 0xFF);
    }

    // Copied with memcpy because offsets such as 41 are not aligned for a float, and reading
    // through a cast pointer would be undefined.
    float F(size_t offset) const {
        float f;
        std::memcpy(&f, bytes_ + offset, 4);
        return f;
    }
    double D(size_t offset) const {
        double v;
        std::memcpy(&v, bytes_ + offset, 8);
        return v;
    }
    int64_t I(size_t offset) const {
        int32_t v;
        std::memcpy(&v, bytes_ + offset, 4);
        return v;
    }

    const uint8_t* bytes_;
};

// A single value drawn from a mix that covers the ordinary ranges of the fields, the edges of
// the integer ranges and arbitrary bit patterns (NaNs with payloads, denormals, infinities).
float RandomSingle(std::mt19937& rng) {
    // Six equally likely kinds; 5 has no case of its own and takes the default branch with the
    // special values.
    std::uniform_int_distribution<int> kind(0, 5);
    switch (kind(rng)) {
        case 0:
            return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
        case 1:
            return std::uniform_real_distribution<float>(-400.0f, 400.0f)(rng);
        case 2:
            return std::uniform_real_distribution<float>(-1e5f, 1e5f)(rng);
        // Reaches past the 32-bit range but stays inside the 64-bit one, so the field at 180 gets
        // real values where the 16-bit fields fall to zero.
        case 3:
            return std::uniform_real_distribution<float>(-1e10f, 1e10f)(rng);
        case 4:
            return std::bit_cast<float>(static_cast<uint32_t>(rng()));
        default: {
            const float specials[] = {0.0f,
                                      -0.0f,
                                      kNaN,
                                      kInf,
                                      -kInf,
                                      2147483648.0f,
                                      -2147483648.0f,
                                      2147483520.0f,
                                      1e19f,
                                      -1e19f,
                                      std::numeric_limits<float>::denorm_min(),
                                      1.28f,
                                      0.999f};
            return specials[rng() % std::size(specials)];
        }
    }
}

TEST(EncodeFramesTest, MatchesAnIndependentComputation) {
    // A fixed seed repeats the same records on each run with the same library, so a reported round
    // can be reached again.
    std::mt19937 rng(20240611);
    // Every offset that the reference reads as a single. A field left out would still hold random
    // bytes, but would seldom come near the ordinary ranges and edges that RandomSingle aims at.
    const size_t singles[] = {41,  45,  53,  57,  61,  65,  141, 145, 158, 163,
                              167, 172, 180, 189, 193, 197, 201, 205, 209, 213};
    for (int round = 0; round < 5000; ++round) {
        TelemetryRecordBuilder block;
        // Start from random bytes so that the fields the encoder must not read hold noise too.
        for (size_t i = 0; i < TelemetryRecordBuilder::Size; ++i) {
            // The four flag bytes keep this noise and so are nonzero nearly every time; clear
            // flags are left to the tests with an all-zero record.
            block.Byte(i, static_cast<uint8_t>(rng()));
        }
        for (size_t offset : singles) block.Single(offset, RandomSingle(rng));
        switch (rng() % 3) {
            case 0:
                block.Double(17, std::uniform_real_distribution<double>(-1e5, 1e5)(rng));
                break;
            case 1:
                // Goes past the 32-bit limits on both sides, so some of these doubles must encode
                // as zero.
                block.Double(17, std::uniform_real_distribution<double>(-3e9, 3e9)(rng));
                break;
            default:
                break;  // random bits
        }
        // Half of the rounds get a count from -100 to 499, which covers negative counts and the
        // wrap after 255; the other half keep random bits.
        if (rng() % 2 == 0) block.Int32(49, static_cast<int32_t>(rng() % 600) - 100);

        const auto frames = EncodeFrames(TelemetryRecord(block.Data()));
        const auto expected = ReferenceEncoder(block.Data()).Frames();
        for (size_t i = 0; i < FrameCount; ++i) {
            // Stops at the first difference, as later rounds would mostly repeat it, and names the
            // round and the frame's position.
            ASSERT_EQ(FrameBytes(frames[i]), expected[i]) << "round " << round << ", frame " << i;
        }
    }
}

}  // namespace
