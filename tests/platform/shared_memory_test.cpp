#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/shared_memory_block.h"

namespace {

using Quibs::Platform::SharedMemory;
using Quibs::Testing::SharedMemoryBlock;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

std::vector<uint8_t> ViewBytes(const SharedMemory::View& view) {
    return std::vector<uint8_t>(view.Data(), view.Data() + view.Size());
}

TEST(SharedMemoryTest, MissingNameCannotBeOpened) {
    EXPECT_EQ(SharedMemory::OpenReadOnly(SharedMemoryBlock::UniqueName().c_str()), nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly("a/b"), nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly(""), nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly(nullptr), nullptr);
}

TEST(SharedMemoryTest, ViewHoldsTheFirstBytes) {
    SharedMemoryBlock block(300);
    const std::vector<uint8_t> bytes = Pattern(300, 3);
    ASSERT_TRUE(block.Write(bytes.data(), bytes.size()));
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    const auto view = memory->MapView(253);
    ASSERT_TRUE(view);
    EXPECT_EQ(ViewBytes(*view), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 253));

    // A view is taken afresh each time and sees the writer's latest bytes.
    const std::vector<uint8_t> next = Pattern(300, 9);
    ASSERT_TRUE(block.Write(next.data(), next.size()));
    const auto later = memory->MapView(253);
    ASSERT_TRUE(later);
    EXPECT_EQ(ViewBytes(*later), std::vector<uint8_t>(next.begin(), next.begin() + 253));
}

TEST(SharedMemoryTest, ObjectSmallerThanTheViewGivesNoView) {
    SharedMemoryBlock block(100);
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    EXPECT_FALSE(memory->MapView(253));
    EXPECT_FALSE(memory->MapView(101));
    EXPECT_TRUE(memory->MapView(100));
}

TEST(SharedMemoryTest, ShrunkObjectGivesNoViewUntilItGrowsAgain) {
    SharedMemoryBlock block(253);
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    ASSERT_TRUE(memory->MapView(253));
    ASSERT_TRUE(block.Resize(252));
    EXPECT_FALSE(memory->MapView(253));
    ASSERT_TRUE(block.Resize(0));
    EXPECT_FALSE(memory->MapView(253));
    ASSERT_TRUE(block.Resize(253));
    EXPECT_TRUE(memory->MapView(253));
}

TEST(SharedMemoryTest, RemovedNameGivesNoView) {
    SharedMemoryBlock block(253);
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    ASSERT_TRUE(block.Remove());
    EXPECT_FALSE(memory->MapView(253));
}

TEST(SharedMemoryTest, NameThatRefersToANewObjectGivesNoViewOfTheOldOne) {
    SharedMemoryBlock block(253);
    const auto old = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(block.Recreate(253));
    const std::vector<uint8_t> bytes = Pattern(253, 1);
    ASSERT_TRUE(block.Write(bytes.data(), bytes.size()));
    EXPECT_FALSE(old->MapView(253));

    const auto fresh = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(fresh, nullptr);
    const auto view = fresh->MapView(253);
    ASSERT_TRUE(view);
    EXPECT_EQ(ViewBytes(*view), bytes);
}

// The writer shrinks and regrows the object as fast as it can while views are taken. A read
// through a mapping, even after a size check, would sooner or later touch a page past the end
// and die of SIGBUS; every view here is either whole or refused.
TEST(SharedMemoryTest, ObjectResizedDuringViewsNeverFaults) {
    SharedMemoryBlock block(253);
    const std::vector<uint8_t> bytes = Pattern(253, 5);
    ASSERT_TRUE(block.Write(bytes.data(), bytes.size()));
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000 && !stop.load(); ++i) {
            block.Resize(i % 2 == 0 ? 0 : 253);
        }
    });
    int whole = 0;
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < deadline; ++i) {
        const auto view = memory->MapView(253);
        if (!view) {
            ++refused;
            continue;
        }
        ++whole;
        ASSERT_EQ(view->Size(), 253u);
        for (size_t k = 0; k < 253; ++k) {
            // Regrown bytes read as zero; anything else must be the written pattern.
            ASSERT_TRUE(view->Data()[k] == 0 || view->Data()[k] == bytes[k]);
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(whole + refused, 0);
}

}  // namespace
