// The writable shared-memory cases that read the same on every system: objects under unique
// names (POSIX shared-memory objects, Windows named file mappings), read back through the relay's
// reader and by a second opener. What a removed name and an object's size mean differs by system
// (writable_shared_memory_test.cpp, writable_shared_memory_win32_test.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "platform/writable_shared_memory.h"
#include "support/shared_memory_block.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::SharedMemoryBlock;
using Step = WritableSharedMemory::Step;

// Removes the name at the end of a test that fails before it removes it itself.
struct Removed {
    std::string name;
    ~Removed() {
        std::string ignored;
        WritableSharedMemory::Remove(name, &ignored);
    }
};

TEST(WritableSharedMemoryTest, WritesAreSeenByReadersAtOnce) {
    Removed guard{SharedMemoryBlock::UniqueName()};
    Step step;
    std::string reason;
    auto memory = WritableSharedMemory::Create(guard.name, 512, &step, &reason);
    ASSERT_NE(memory, nullptr) << reason;
    ASSERT_EQ(memory->Size(), 512u);
    memory->Data()[0] = 0x11;
    memory->Data()[511] = 0x22;

    const auto reader = SharedMemory::OpenReadOnly(guard.name.c_str());
    ASSERT_NE(reader, nullptr);
    const auto view = reader->MapView(512);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Data()[0], 0x11);
    EXPECT_EQ(view->Data()[511], 0x22);

    std::vector<uint8_t> copy(512);
    size_t held = 0;
    ASSERT_EQ(WritableSharedMemory::ReadCopy(guard.name, copy.data(), copy.size(), &held, &reason),
              WritableSharedMemory::ReadResult::Ok)
        << reason;
    EXPECT_EQ(copy[0], 0x11);
    EXPECT_EQ(copy[511], 0x22);

    // A second writer opens the same object.
    auto again = WritableSharedMemory::Create(guard.name, 512, &step, &reason);
    ASSERT_NE(again, nullptr) << reason;
    EXPECT_EQ(again->Data()[511], 0x22);
    EXPECT_EQ(WritableSharedMemory::Remove(guard.name, &reason), WritableSharedMemory::RemoveResult::Removed);
}

// A missing object is reported by both calls; one smaller than the copy asked for is too small,
// with what it holds (at least its own size) told; the buffer is left as it was.
TEST(WritableSharedMemoryTest, MissingAndTooSmallAreReportedAndTheBufferLeft) {
    const std::string missing = SharedMemoryBlock::UniqueName();
    std::vector<uint8_t> buffer(8192, 0xEE);
    size_t held = 0;
    std::string reason;
    EXPECT_EQ(WritableSharedMemory::ReadCopy(missing, buffer.data(), buffer.size(), &held, &reason),
              WritableSharedMemory::ReadResult::Missing);
    EXPECT_FALSE(reason.empty());
    reason.clear();
    EXPECT_EQ(WritableSharedMemory::Remove(missing, &reason), WritableSharedMemory::RemoveResult::Missing);
    EXPECT_FALSE(reason.empty());

    SharedMemoryBlock small(100);
    ASSERT_TRUE(small.IsOpen());
    EXPECT_EQ(WritableSharedMemory::ReadCopy(small.Name(), buffer.data(), buffer.size(), &held, &reason),
              WritableSharedMemory::ReadResult::TooSmall);
    EXPECT_GE(held, 100u);
    EXPECT_LT(held, buffer.size());
    EXPECT_EQ(buffer, std::vector<uint8_t>(8192, 0xEE));
}

// Names every system takes or refuses alike; the limits of length and the other separators are
// each system's own.
TEST(WritableSharedMemoryTest, ValidNames) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"KVETS2_PLUGIN", true},       {"a", true}, {"", false}, {"a/b", false}, {".", false}, {"..", false},
        {std::string(254, 'n'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WritableSharedMemory::IsValidName(c.name), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace Quibs::Platform
