/*
 * Exercises ByteBuffer through its public calls, comparing length, capacity, storage address and
 * contents after each step. Test data comes from one repeating byte pattern, so a single helper
 * can tell whether everything held still reads in order from the first byte. Growth and refusal
 * are driven by tables of cases with a new buffer per row, while the other tests follow one buffer
 * through emptying, handing over, releasing and limiting. Storage pointers are saved only to be
 * compared later, which shows whether a block was kept, moved or replaced.
 */
#include "core/byte_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace Quibs {
namespace {

// Bytes 0, 1, 2, ... (mod 251) from start: lets a test check that contents survive growth.
std::vector<uint8_t> Pattern(int32_t count, int32_t start = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // The period 251 does not divide 512, so a block landing 512 bytes off shows up: byte 512
        // is 10, not 0. A period of 256 would hide that.
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>((start + i) % 251);
    }
    return bytes;
}

// Expects the contents to start at pattern offset 0. An empty buffer passes before memcmp is
// reached, because Data() may then be null.
bool HoldsPattern(const ByteBuffer& buffer) {
    const std::vector<uint8_t> expected = Pattern(buffer.Length());
    return buffer.Length() == 0 || std::memcmp(buffer.Data(), expected.data(), expected.size()) == 0;
}

struct GrowthCase {
    const char* what;
    std::vector<int32_t> appends;  // counts appended one after the other
    int32_t length;
    int32_t capacity;
};

// Expected capacities are the smallest multiple of 512 that holds the length: 1600 bytes need four
// blocks, 2048.
TEST(ByteBufferTest, GrowsInSteps) {
    const GrowthCase cases[] = {
        {"one byte", {1}, 1, 512},
        {"exactly 512", {512}, 512, 512},
        {"513 rounds up", {513}, 513, 1024},
        {"fits in first block", {100, 412}, 512, 512},
        {"one past the block", {100, 413}, 513, 1024},
        {"shortfall rounded up", {500, 1100}, 1600, 2048},
        {"big second append", {1, 5000}, 5001, 5120},
        {"many small", {16, 16, 16, 16, 16, 16, 16, 16}, 128, 512},
        {"zero count changes nothing", {0}, 0, 0},
        {"zero count after bytes", {10, 0}, 10, 512},
    };
    for (const GrowthCase& c : cases) {
        // All rows share the same checks, so the label tells which row failed.
        SCOPED_TRACE(c.what);
        ByteBuffer buffer;
        int32_t offset = 0;
        for (int32_t count : c.appends) {
            // Each append continues the pattern where the last one ended: for {100, 412} the
            // second starts at 100, and the joined bytes form one run.
            const std::vector<uint8_t> bytes = Pattern(count, offset);
            // A null source is accepted when the count is zero; with a positive count it is
            // refused, as a later test shows.
            EXPECT_TRUE(buffer.Append(count == 0 ? nullptr : bytes.data(), count));
            offset += count;
        }
        EXPECT_EQ(buffer.Length(), c.length);
        EXPECT_EQ(buffer.Capacity(), c.capacity);
        EXPECT_TRUE(HoldsPattern(buffer));
    }
}

TEST(ByteBufferTest, EmptyKeepsStorageAndReusesItWhenItFits) {
    ByteBuffer buffer;
    const std::vector<uint8_t> bytes = Pattern(2000);
    ASSERT_TRUE(buffer.Append(bytes.data(), 600));
    ASSERT_EQ(buffer.Capacity(), 1024);
    const uint8_t* storage = buffer.Data();

    buffer.Empty();
    EXPECT_EQ(buffer.Length(), 0);
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Capacity(), 1024);
    EXPECT_EQ(buffer.Data(), storage);

    // Fits in the kept storage: no new allocation, bytes at the start.
    ASSERT_TRUE(buffer.Append(bytes.data(), 1024));
    EXPECT_EQ(buffer.Data(), storage);
    EXPECT_EQ(buffer.Capacity(), 1024);
    EXPECT_TRUE(HoldsPattern(buffer));

    // Larger than the kept storage: replaced by the count rounded up.
    buffer.Empty();
    ASSERT_TRUE(buffer.Append(bytes.data(), 1025));
    EXPECT_EQ(buffer.Length(), 1025);
    EXPECT_EQ(buffer.Capacity(), 1536);
    EXPECT_TRUE(HoldsPattern(buffer));
}

TEST(ByteBufferTest, TakeAllMovesEverythingOut) {
    ByteBuffer buffer;
    const std::vector<uint8_t> bytes = Pattern(700);
    ASSERT_TRUE(buffer.Append(bytes.data(), 700));
    const uint8_t* storage = buffer.Data();

    ByteBuffer taken = buffer.TakeAll();
    EXPECT_EQ(taken.Length(), 700);
    EXPECT_EQ(taken.Capacity(), 1024);
    // The same address shows that the block itself changed owner and was not copied.
    EXPECT_EQ(taken.Data(), storage);
    EXPECT_TRUE(HoldsPattern(taken));

    EXPECT_EQ(buffer.Length(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
    EXPECT_EQ(buffer.Data(), nullptr);

    // The emptied buffer grows again from nothing.
    ASSERT_TRUE(buffer.Append(bytes.data(), 3));
    EXPECT_EQ(buffer.Capacity(), 512);
}

// Unlike Empty, Release gives up the block too, so capacity returns to 0 and the pointer to null.
TEST(ByteBufferTest, ReleaseFreesStorage) {
    ByteBuffer buffer;
    const std::vector<uint8_t> bytes = Pattern(10);
    ASSERT_TRUE(buffer.Append(bytes.data(), 10));
    buffer.Release();
    EXPECT_EQ(buffer.Length(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
    EXPECT_EQ(buffer.Data(), nullptr);
    buffer.Release();  // twice is harmless
    EXPECT_EQ(buffer.Data(), nullptr);
}

TEST(ByteBufferTest, RefusesWhatItCannotHold) {
    // Several counts below far exceed these 64 bytes, so Append must refuse before it reads the
    // source.
    const std::vector<uint8_t> bytes = Pattern(64);
    struct RefusedCase {
        const char* what;
        int32_t held;  // bytes appended first
        int32_t limit;
        const void* source;
        int32_t count;
    };
    // The sums sit just past each bound: 10 + (MaxLength - 9) is MaxLength + 1, and 60 + 41 is 101
    // against a limit of 100.
    const RefusedCase cases[] = {
        {"null source", 0, ByteBuffer::MaxLength, nullptr, 5},
        {"negative count", 10, ByteBuffer::MaxLength, bytes.data(), -1},
        {"count past the largest length", 0, ByteBuffer::MaxLength, bytes.data(), INT32_MAX},
        {"length plus count overflows 32 bits", 10, ByteBuffer::MaxLength, bytes.data(), INT32_MAX - 5},
        {"just past the largest length", 10, ByteBuffer::MaxLength, bytes.data(), ByteBuffer::MaxLength - 9},
        {"past the owner's limit", 60, 100, bytes.data(), 41},
        {"limit zero", 0, 0, bytes.data(), 1},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ByteBuffer buffer;
        // Filled before the limit is set, so only the append under test meets it. Rows holding 0
        // bytes rely on a zero count succeeding.
        ASSERT_TRUE(buffer.Append(bytes.data(), c.held));
        buffer.SetLimit(c.limit);
        const uint8_t* storage = buffer.Data();
        const int32_t capacity = buffer.Capacity();

        // A refused append must leave length, capacity and block as they were.
        EXPECT_FALSE(buffer.Append(c.source, c.count));
        EXPECT_EQ(buffer.Length(), c.held);
        EXPECT_EQ(buffer.Capacity(), capacity);
        EXPECT_EQ(buffer.Data(), storage);
    }
}

TEST(ByteBufferTest, LimitAdmitsUpToItsValue) {
    const std::vector<uint8_t> bytes = Pattern(100);
    ByteBuffer buffer;
    buffer.SetLimit(100);
    EXPECT_TRUE(buffer.Append(bytes.data(), 60));
    EXPECT_TRUE(buffer.Append(bytes.data() + 60, 40));
    // The limit bounds the total length, not a single append: 60 + 40 reaches 100 exactly, and one
    // more byte is refused.
    EXPECT_FALSE(buffer.Append(bytes.data(), 1));
    EXPECT_TRUE(HoldsPattern(buffer));

    // Emptying makes room again; the limit stays.
    buffer.Empty();
    EXPECT_TRUE(buffer.Append(bytes.data(), 100));
    EXPECT_EQ(buffer.Limit(), 100);

    // Out-of-range limits are clamped, not rejected: negatives become 0 and large values
    // MaxLength.
    buffer.SetLimit(-5);
    EXPECT_EQ(buffer.Limit(), 0);
    buffer.SetLimit(INT32_MAX);
    EXPECT_EQ(buffer.Limit(), ByteBuffer::MaxLength);
}

}  // namespace
}  // namespace Quibs
