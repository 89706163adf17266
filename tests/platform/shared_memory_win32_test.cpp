// The Windows form of the shared-memory tests: a named file mapping made by a test block
// (CreateFileMappingA), opened by name and read through views.

#include "platform/shared_memory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/shared_memory_block.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::SharedMemoryBlock;

TEST(SharedMemoryWin32Test, MissingNameCannotBeOpened) {
    EXPECT_EQ(SharedMemory::OpenReadOnly(SharedMemoryBlock::UniqueName().c_str()), nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly(nullptr), nullptr);
}

// Why no block could be opened: nothing has the name, or another kind of object holds it.
TEST(SharedMemoryWin32Test, OpenFailureSaysWhy) {
    SharedMemory::OpenFailure failure;
    EXPECT_EQ(SharedMemory::OpenReadOnly(SharedMemoryBlock::UniqueName().c_str(), &failure), nullptr);
    EXPECT_EQ(failure.error, SharedMemory::OpenError::Missing);
    EXPECT_FALSE(failure.reason.empty());

    const std::string name = SharedMemoryBlock::UniqueName();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly(name.c_str(), &failure), nullptr);
    EXPECT_EQ(failure.error, SharedMemory::OpenError::NotSharedMemory) << failure.reason;
    CloseHandle(event);

    SharedMemoryBlock block(4096);
    EXPECT_NE(SharedMemory::OpenReadOnly(block.Name().c_str(), &failure), nullptr);
    EXPECT_EQ(failure.error, SharedMemory::OpenError::None);
}

TEST(SharedMemoryWin32Test, ViewHoldsTheFirstBytesAsTheyStandWhenMade) {
    SharedMemoryBlock block(4096);
    ASSERT_TRUE(block.IsOpen());
    std::vector<uint8_t> bytes(253);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(block.Write(bytes.data(), bytes.size()));

    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    const auto view = memory->MapView(253);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->Size(), 253u);
    EXPECT_EQ(std::vector<uint8_t>(view->Data(), view->Data() + view->Size()), bytes);

    // A copy, not a window: a later write shows in the next view only.
    const uint8_t changed = 0xAB;
    ASSERT_TRUE(block.Write(&changed, 1, 10));
    EXPECT_EQ(view->Data()[10], bytes[10]);
    const auto later = memory->MapView(253);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->Data()[10], changed);
}

TEST(SharedMemoryWin32Test, MappingSmallerThanTheViewGivesNoView) {
    // Windows refuses a view larger than the mapping. Wine keeps mapping sizes in whole pages,
    // so the view asked for here is larger than the mapping's page.
    SharedMemoryBlock block(100);
    ASSERT_TRUE(block.IsOpen());
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->MapView(100));
    EXPECT_FALSE(memory->MapView(4096 + 1));
}

TEST(SharedMemoryWin32Test, NameLivesWhileTheReaderHoldsIt) {
    SharedMemoryBlock block(4096);
    ASSERT_TRUE(block.IsOpen());
    const uint8_t first = 0x42;
    ASSERT_TRUE(block.Write(&first, 1));
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    // The writer lets go; the object and its name stay while the reader holds the handle.
    ASSERT_TRUE(block.Remove());
    const auto view = memory->MapView(253);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Data()[0], first);
    EXPECT_NE(SharedMemory::OpenReadOnly(block.Name().c_str()), nullptr);
}

}  // namespace
}  // namespace Quibs::Platform
