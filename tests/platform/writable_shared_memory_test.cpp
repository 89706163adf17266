// The POSIX writable shared-memory cases: an object is grown or kept, its exact size is known, a
// removed name is gone at once, and the system's own limits and reasons. The cases that read the
// same on every system are in writable_shared_memory_common_test.cpp.

#include "platform/writable_shared_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "support/shared_memory_block.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::SharedMemoryBlock;
using Step = WritableSharedMemory::Step;

// Create on a name that already exists opens that object, and ReadCopy then measures it, since it
// answers Ok only when the object holds all the bytes asked for. Asking for 300 bytes grows a
// 100-byte object and leaves a 1000-byte one as it is.
TEST(WritableSharedMemoryTest, ASmallerObjectIsGrownAndALargerOneKept) {
    SharedMemoryBlock small(100);
    ASSERT_TRUE(small.IsOpen());
    const uint8_t first = 0x5A;
    // Written before the object grows, so that finding 0x5A afterwards shows the old contents were
    // kept.
    ASSERT_TRUE(small.Write(&first, 1));
    Step step;
    std::string reason;
    auto grown = WritableSharedMemory::Create(small.Name(), 300, &step, &reason);
    ASSERT_NE(grown, nullptr) << reason;
    EXPECT_EQ(grown->Data()[0], first);
    std::vector<uint8_t> copy(300);
    size_t held = 0;
    EXPECT_EQ(WritableSharedMemory::ReadCopy(small.Name(), copy.data(), copy.size(), &held, &reason),
              WritableSharedMemory::ReadResult::Ok);

    SharedMemoryBlock large(1000);
    ASSERT_TRUE(large.IsOpen());
    auto kept = WritableSharedMemory::Create(large.Name(), 300, &step, &reason);
    ASSERT_NE(kept, nullptr) << reason;
    // The copy asks for all 1000 bytes, not the 300 given to Create; an object cut to 300 would
    // give TooSmall.
    std::vector<uint8_t> whole(1000);
    EXPECT_EQ(WritableSharedMemory::ReadCopy(large.Name(), whole.data(), whole.size(), &held, &reason),
              WritableSharedMemory::ReadResult::Ok)
        << "not shrunk";
}

TEST(WritableSharedMemoryTest, ReadCopyTellsTheReasonAndTheExactSize) {
    std::vector<uint8_t> buffer(200, 0xEE);
    size_t held = 0;
    std::string reason;
    EXPECT_EQ(
        WritableSharedMemory::ReadCopy(SharedMemoryBlock::UniqueName(), buffer.data(), buffer.size(), &held, &reason),
        WritableSharedMemory::ReadResult::Missing);
    // The reason is the system's bare text for the error, with no prefix.
    EXPECT_EQ(reason, std::strerror(ENOENT));

    SharedMemoryBlock small(150);
    ASSERT_TRUE(small.IsOpen());
    EXPECT_EQ(WritableSharedMemory::ReadCopy(small.Name(), buffer.data(), buffer.size(), &held, &reason),
              WritableSharedMemory::ReadResult::TooSmall);
    // Exactly 150 here, where the common cases accept a range because a system may count in whole
    // pages.
    EXPECT_EQ(held, 150u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(200, 0xEE));
}

TEST(WritableSharedMemoryTest, RemoveUnlinksTheNameAndReportsAMissingOne) {
    const std::string name = SharedMemoryBlock::UniqueName();
    Step step;
    std::string reason;
    auto memory = WritableSharedMemory::Create(name, 64, &step, &reason);
    ASSERT_NE(memory, nullptr) << reason;
    EXPECT_EQ(WritableSharedMemory::Remove(name, &reason), WritableSharedMemory::RemoveResult::Removed);
    // The object is still mapped through memory at this point, so the open fails because the name
    // is gone, not because the object is.
    EXPECT_EQ(SharedMemory::OpenReadOnly(name.c_str()), nullptr);
    memory->Data()[0] = 1;  // the mapping outlives the name
    EXPECT_EQ(WritableSharedMemory::Remove(name, &reason), WritableSharedMemory::RemoveResult::Missing);
    EXPECT_EQ(reason, std::strerror(ENOENT));
}

TEST(WritableSharedMemoryTest, CreateReportsTheFailedStep) {
    // Starts as a different step, so that the Step::Create expected below can only come from the
    // call.
    Step step = Step::Map;
    std::string reason;
    EXPECT_EQ(WritableSharedMemory::Create(std::string(300, 'x'), 64, &step, &reason), nullptr);
    EXPECT_EQ(step, Step::Create);
    EXPECT_FALSE(reason.empty());
}

TEST(WritableSharedMemoryTest, NameLimitsOfPosix) {
    // The leading slash counts: 255 characters make 256, one over the limit, while the 254 of the
    // common cases just fit. A backslash is an ordinary character in a POSIX name.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {std::string(255, 'n'), false},  // NAME_MAX with the leading '/'
        {"Local\\b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WritableSharedMemory::IsValidName(c.name), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace Quibs::Platform
