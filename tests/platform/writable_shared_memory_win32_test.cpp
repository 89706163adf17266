// The Windows writable shared-memory cases: an object's size is seen in whole pages, and the
// system's own limits of names. The cases that read the same on every system are in
// writable_shared_memory_common_test.cpp.

#include "platform/writable_shared_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/shared_memory_block.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::SharedMemoryBlock;

TEST(WritableSharedMemoryWin32Test, SizesAreSeenInWholePages) {
    // One page is smaller than the copy asked for, and a 100-byte mapping holds all of it.
    SharedMemoryBlock small(100);
    ASSERT_TRUE(small.IsOpen());
    std::vector<uint8_t> buffer(8192, 0xEE);
    size_t held = 0;
    std::string reason;
    EXPECT_EQ(WritableSharedMemory::ReadCopy(small.Name(), buffer.data(), buffer.size(), &held, &reason),
              WritableSharedMemory::ReadResult::TooSmall);
    EXPECT_EQ(held % 4096, 0u) << held;
}

TEST(WritableSharedMemoryWin32Test, NameLimitsOfWindows) {
    EXPECT_FALSE(WritableSharedMemory::IsValidName("Local\\b"));  // a name space, not a name
    EXPECT_TRUE(WritableSharedMemory::IsValidName(std::string(255, 'n')));
}

}  // namespace
}  // namespace Quibs::Platform
