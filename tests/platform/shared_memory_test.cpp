/*
 * Tests the POSIX reader of named shared memory from both sides: a SharedMemoryBlock plays the
 * writer, and SharedMemory opens the same name read-only and takes views of it. Most cases follow
 * one path: create the block, open it by name, change the block, then ask the same held object for
 * another view. The outcome shows that size and name are judged when a view is taken, not just at
 * opening. Contents are compared with a generated byte pattern. One case works in a child process
 * because it uses up the process's descriptors, and another runs a second thread as a competing
 * writer.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/pseudo_terminal.h"
#include "support/shared_memory_block.h"

namespace {

using Quibs::Platform::SharedMemory;
using Quibs::Testing::PseudoTerminal;
using Quibs::Testing::SharedMemoryBlock;

// The cast wraps the sum at 256: with seed 4 the bytes run 4, 11, 18 and reach 256, stored as 0,
// at index 36. Since 7 is odd, no value repeats within 256 bytes, so a shifted 253-byte view
// cannot match. Two different seeds differ at every index, which exposes stale contents.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

std::vector<uint8_t> ViewBytes(const SharedMemory::View& view) {
    return std::vector<uint8_t>(view.Data(), view.Data() + view.Size());
}

// An unused name, a name with a slash inside, an empty one and a null one all end in nullptr, here
// without the optional failure argument.
TEST(SharedMemoryTest, MissingNameCannotBeOpened) {
    EXPECT_EQ(SharedMemory::OpenReadOnly(SharedMemoryBlock::UniqueName().c_str()), nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly("a/b"), nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly(""), nullptr);
    EXPECT_EQ(SharedMemory::OpenReadOnly(nullptr), nullptr);
}

TEST(SharedMemoryTest, MissingNameSaysSo) {
    SharedMemory::OpenFailure failure;
    EXPECT_EQ(SharedMemory::OpenReadOnly(SharedMemoryBlock::UniqueName().c_str(), &failure), nullptr);
    EXPECT_EQ(failure.error, SharedMemory::OpenError::Missing);
    EXPECT_FALSE(failure.reason.empty());

    // The same failure object is passed again, still holding Missing, so None below proves that a
    // successful open resets the error.
    SharedMemoryBlock block(16);
    EXPECT_NE(SharedMemory::OpenReadOnly(block.Name().c_str(), &failure), nullptr);
    EXPECT_EQ(failure.error, SharedMemory::OpenError::None);
}

// Anyone may put something else under the name. Opening must neither wait on it (a FIFO without
// a writer would hold a plain open for ever) nor take it for a block.
TEST(SharedMemoryTest, WhatIsNotASharedMemoryObjectIsRefusedAtOnce) {
    // The text in what has two uses: it labels the trace and is the expected beginning of the
    // reported reason.
    struct Squatter {
        const char* what;
        std::function<bool(const std::string&)> make;
        std::function<void(const std::string&)> remove;
    };
    const Squatter squatters[] = {
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; },
         [](const std::string& path) { ::unlink(path.c_str()); }},
        {"a directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; },
         [](const std::string& path) { ::rmdir(path.c_str()); }},
        {"a symbolic link", [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()) == 0; },
         [](const std::string& path) { ::unlink(path.c_str()); }},
    };
    for (const Squatter& squatter : squatters) {
        SCOPED_TRACE(squatter.what);
        const std::string name = SharedMemoryBlock::UniqueName();
        // Linux keeps POSIX shared memory objects as entries in /dev/shm, so whatever is made at
        // this path occupies the name that OpenReadOnly looks up.
        const std::string path = "/dev/shm/" + name;
        ASSERT_TRUE(squatter.make(path));
        SharedMemory::OpenFailure failure;
        EXPECT_EQ(SharedMemory::OpenReadOnly(name.c_str(), &failure), nullptr);
        EXPECT_EQ(failure.error, SharedMemory::OpenError::NotSharedMemory);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the reason begins with the text.
        EXPECT_EQ(failure.reason.rfind(squatter.what, 0), 0u) << failure.reason;
        squatter.remove(path);
    }
}

// Once the object is held, views need no descriptor of their own: a process that has used up
// its descriptors keeps reading, and still notices removal and re-creation.
TEST(SharedMemoryTest, ViewsNeedNoNewDescriptor) {
    SharedMemoryBlock block(253);
    const std::vector<uint8_t> bytes = Pattern(253, 4);
    ASSERT_TRUE(block.Write(bytes.data(), bytes.size()));
    const std::string name = block.Name();
    // The exit code carries the result. 1, 2 and 3 name the setup step that failed; otherwise bit
    // 4 stands for a correct view and bit 8 for a refused one after re-creation, so full success
    // is 12.
    const PseudoTerminal::Result result = PseudoTerminal::Capture(
        [&] {
            const auto memory = SharedMemory::OpenReadOnly(name.c_str());
            if (memory == nullptr) return 1;
            // The low limit ends the loop below after at most 64 opens. It applies to the whole
            // process, which is why this happens in the child and leaves the other tests their
            // descriptors.
            const rlimit tight{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return 2;
            while (::open("/dev/null", O_RDONLY) >= 0) {}
            if (::open("/dev/null", O_RDONLY) >= 0) return 3;
            int bits = 0;
            const auto view = memory->MapView(253);
            if (view && ViewBytes(*view) == bytes) bits |= 4;
            SharedMemoryBlock& writer = block;  // the child's copy of the test's object
            // The bit needs both halves: the re-creation itself must succeed, and the object held
            // from before must then give no view.
            if (writer.Recreate(253) && !memory->MapView(253)) bits |= 8;
            return bits;
        },
        PseudoTerminal::Stdout::Pipe);
    EXPECT_EQ(result.exitCode, 4 | 8);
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
    // Seeds 3 and 9 put different values at each index, so a view that still showed the earlier
    // contents would fail the comparison below.
    const auto later = memory->MapView(253);
    ASSERT_TRUE(later);
    EXPECT_EQ(ViewBytes(*later), std::vector<uint8_t>(next.begin(), next.begin() + 253));
}

// The limit is exact to the byte: 100 of 100 bytes is granted and 101 refused, although the memory
// page behind the object would have room for more.
TEST(SharedMemoryTest, ObjectSmallerThanTheViewGivesNoView) {
    SharedMemoryBlock block(100);
    const auto memory = SharedMemory::OpenReadOnly(block.Name().c_str());
    ASSERT_NE(memory, nullptr);
    EXPECT_FALSE(memory->MapView(253));
    EXPECT_FALSE(memory->MapView(101));
    EXPECT_TRUE(memory->MapView(100));
}

// A refusal is not final. The same held object refuses at 252 and 0 bytes and gives a view again
// at 253, without being reopened.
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

// On POSIX, removing a name leaves the memory alive for whoever holds it, so the refusal has to
// come from checking the name, not from the memory being gone.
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
    // The new object has the same size as the old one, so a size check alone could not tell them
    // apart.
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
        // Even rounds cut the object to nothing and odd rounds restore 253 bytes. The first cut
        // discards the pattern for good, as nobody writes it again.
        for (int i = 0; i < 200000 && !stop.load(); ++i) {
            block.Resize(i % 2 == 0 ? 0 : 253);
        }
    });
    int whole = 0;
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The loop stops after 200000 views or two seconds, whichever comes first, so a slow machine
    // does not prolong the test.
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
    // How views divide into whole and refused depends on thread timing, so just their sum is
    // checked; the real proof is that the process survives to this point.
    EXPECT_GT(whole + refused, 0);
}

}  // namespace
