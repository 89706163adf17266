// The Windows form of the writable shared-memory tests: named file mappings under unique names,
// read back through the relay's reader and by a second opener.

#include "platform/writable_shared_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "support/shared_memory_block.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::SharedMemoryBlock;
using Step = WritableSharedMemory::Step;

TEST(WritableSharedMemoryWin32Test, WritesAreSeenByReadersAtOnce) {
    const std::string name = SharedMemoryBlock::UniqueName();
    Step step;
    std::string reason;
    auto memory = WritableSharedMemory::Create(name, 512, &step, &reason);
    ASSERT_NE(memory, nullptr) << reason;
    memory->Data()[0] = 0x11;
    memory->Data()[511] = 0x22;

    const auto reader = SharedMemory::OpenReadOnly(name.c_str());
    ASSERT_NE(reader, nullptr);
    const auto view = reader->MapView(512);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Data()[0], 0x11);
    EXPECT_EQ(view->Data()[511], 0x22);

    std::vector<uint8_t> copy(512);
    size_t held = 0;
    ASSERT_EQ(WritableSharedMemory::ReadCopy(name, copy.data(), copy.size(), &held, &reason),
              WritableSharedMemory::ReadResult::Ok)
        << reason;
    EXPECT_EQ(copy[511], 0x22);

    auto again = WritableSharedMemory::Create(name, 512, &step, &reason);
    ASSERT_NE(again, nullptr) << reason;
    EXPECT_EQ(again->Data()[511], 0x22);
    EXPECT_EQ(WritableSharedMemory::Remove(name, &reason), WritableSharedMemory::RemoveResult::Removed);
}

TEST(WritableSharedMemoryWin32Test, MissingAndTooSmallAreReported) {
    const std::string missing = SharedMemoryBlock::UniqueName();
    std::vector<uint8_t> buffer(8192, 0xEE);
    size_t held = 0;
    std::string reason;
    EXPECT_EQ(WritableSharedMemory::ReadCopy(missing, buffer.data(), buffer.size(), &held, &reason),
              WritableSharedMemory::ReadResult::Missing);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(WritableSharedMemory::Remove(missing, &reason), WritableSharedMemory::RemoveResult::Missing);

    // Mapping sizes are seen in whole pages: one page is smaller than the copy asked for.
    SharedMemoryBlock small(100);
    ASSERT_TRUE(small.IsOpen());
    EXPECT_EQ(WritableSharedMemory::ReadCopy(small.Name(), buffer.data(), buffer.size(), &held, &reason),
              WritableSharedMemory::ReadResult::TooSmall);
    EXPECT_LT(held, buffer.size());
    EXPECT_EQ(buffer, std::vector<uint8_t>(8192, 0xEE));
}

TEST(WritableSharedMemoryWin32Test, ValidNames) {
    EXPECT_TRUE(WritableSharedMemory::IsValidName("KVETS2_PLUGIN"));
    EXPECT_FALSE(WritableSharedMemory::IsValidName(""));
    EXPECT_FALSE(WritableSharedMemory::IsValidName("a/b"));
    EXPECT_FALSE(WritableSharedMemory::IsValidName("Local\\b"));
}

}  // namespace
}  // namespace Quibs::Platform
