/*
 * Runs File against real files in temporary directories and checks what its calls return together
 * with the bytes left on disk. Tests reach an entry through File by its wide path and read it back
 * by the narrow path with ReadText, so File does not have to vouch for its own output. Position
 * and size tie the calls together: an open sets both, reads and seeks move the position, writes
 * can change both, and Close clears them. Handle leaks are looked for by comparing counts of the
 * process's open descriptors.
 */
#include "io/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace Quibs::IO {
namespace {

using Quibs::Testing::ReadText;
using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;

// Only a pointer is handed over, so the text must not contain a zero unit.
WideString Wide(const std::u16string& text) { return WideString(text.c_str()); }

// The two halves differ, so a comparison also notices bytes from the wrong half, which 100 equal
// letters would hide.
const std::string kHundred = std::string(50, 'a') + std::string(50, 'b');

// A File that was never opened reports mode Read, while a closed one reports 0 (see
// CloseResetsEverything).
TEST(FileTest, NewFileHasTheDefaults) {
    File file;
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.Tell(), 0u);
    EXPECT_EQ(file.Mode(), static_cast<uint32_t>(FileMode::Read));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Name().IsEmpty());
    EXPECT_TRUE(file.Probe());
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);  // mode Read: nothing to write with
}

// What is at the path before Open.
enum class Entry { kHundredBytes, kMissing, kDirectory, kEmptyName };

TEST(FileTest, OpenByModeAndEntry) {
    struct Case {
        // A plain number rather than an enumerator, because rows also use combined flags and the
        // values 0 and 8.
        uint32_t mode;
        Entry entry;
        bool opens;
        uint32_t size;
        // Expected Tell right after Open. It is nonzero only when Append meets existing contents:
        // 100 bytes on disk give position 100.
        uint64_t position;
        const char* onDisk;  // null: no file there afterwards
    };
    const char* hundred = kHundred.c_str();
    const Case cases[] = {
        {FileMode::Read, Entry::kHundredBytes, true, 100, 0, hundred},
        {FileMode::Read, Entry::kMissing, false, 0, 0, nullptr},
        {FileMode::Read, Entry::kDirectory, false, 0, 0, nullptr},
        {FileMode::Read, Entry::kEmptyName, false, 0, 0, nullptr},
        {FileMode::Write, Entry::kHundredBytes, true, 0, 0, ""},
        {FileMode::Write, Entry::kMissing, true, 0, 0, ""},
        {FileMode::Write, Entry::kDirectory, false, 0, 0, nullptr},
        {FileMode::Write, Entry::kEmptyName, false, 0, 0, nullptr},
        {FileMode::Append, Entry::kHundredBytes, true, 100, 100, hundred},
        {FileMode::Append, Entry::kMissing, true, 0, 0, ""},
        {FileMode::Append, Entry::kDirectory, false, 0, 0, nullptr},
        {FileMode::Write | FileMode::Append, Entry::kHundredBytes, true, 0, 0, ""},  // Write wins
        {0, Entry::kHundredBytes, true, 100, 0, hundred},                            // no Write or Append: read
        {0, Entry::kMissing, false, 0, 0, nullptr},
        {8, Entry::kHundredBytes, true, 100, 0, hundred},
    };
    TempDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        // A separate name per row keeps the entries left by earlier rows away from the kMissing
        // rows. The increment comes after the trace above, so both show the same number.
        const std::string name = "entry" + std::to_string(index++);
        if (c.entry == Entry::kHundredBytes) {
            WriteText(dir.Path(name), kHundred);
        } else if (c.entry == Entry::kDirectory) {
            std::filesystem::create_directory(dir.Path(name));
        }
        // For kMissing the path is valid but nothing was created there; for kEmptyName the
        // directory is not involved at all.
        const WideString path = c.entry == Entry::kEmptyName ? WideString(u"") : Wide(dir.WidePath(name));

        File file;
        // A mismatch here ends the whole test, because the checks below make sense only if the
        // open went as the row says.
        ASSERT_EQ(file.Open(path, c.mode), c.opens);
        EXPECT_EQ(file.IsOpen(), c.opens);
        EXPECT_EQ(file.Size(), c.size);
        EXPECT_EQ(file.Tell(), c.position);
        if (c.opens) {
            EXPECT_EQ(file.Name(), path);
            EXPECT_EQ(file.Mode(), c.mode);
        } else {
            EXPECT_EQ(file.Name().Length(), 0);                             // a failed open empties the name...
            EXPECT_EQ(file.Mode(), static_cast<uint32_t>(FileMode::Read));  // ...and nothing else
        }
        // Close also runs after a failed open, and it comes before the disk check so that the
        // final contents are compared.
        file.Close();
        if (c.onDisk != nullptr) {
            EXPECT_EQ(ReadText(dir.Path(name)), c.onDisk);
        } else if (c.entry != Entry::kEmptyName) {
            // Asks for a regular file instead of mere existence, since the kDirectory rows rightly
            // leave their directory in place.
            EXPECT_FALSE(std::filesystem::is_regular_file(dir.Path(name)));
        }
    }
}

// No seek is needed: Append starts at 100, and ten bytes move both position and size to 110.
TEST(FileTest, AppendWritesAtTheEnd) {
    TempDir dir;
    WriteText(dir.Path("log"), kHundred);
    File file;
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("log")), FileMode::Append));
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    EXPECT_EQ(file.Tell(), 110u);
    EXPECT_EQ(file.Size(), 110u);
    file.Close();
    EXPECT_EQ(ReadText(dir.Path("log")), kHundred + "0123456789");
}

// Three separate reasons give a count of 0: a file opened for reading, a length of zero, and a
// null buffer with a nonzero length. None of them moves the position.
TEST(FileTest, WritesThatWriteNothing) {
    TempDir dir;
    WriteText(dir.Path("data"), "keep");
    File reader;
    ASSERT_TRUE(reader.Open(Wide(dir.WidePath("data")), FileMode::Read));
    EXPECT_EQ(reader.Write("more", 4), 0u);
    EXPECT_EQ(reader.Tell(), 0u);

    File writer;
    ASSERT_TRUE(writer.Open(Wide(dir.WidePath("other")), FileMode::Write));
    EXPECT_EQ(writer.Write("abc", 0), 0u);
    EXPECT_EQ(writer.Write(nullptr, 3), 0u);
    EXPECT_EQ(writer.Tell(), 0u);
    EXPECT_EQ(writer.Size(), 0u);
    EXPECT_EQ(ReadText(dir.Path("data")), "keep");
    // Opening for writing created this file, and the two empty writes left it at zero bytes.
    EXPECT_EQ(ReadText(dir.Path("other")), "");
}

TEST(FileTest, ReadPastTheEndAndSeek) {
    TempDir dir;
    WriteText(dir.Path("ten"), "0123456789");
    File file;
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("ten")), FileMode::Read));
    char buffer[16] = {};
    // Asking for more than is left is not an error: the count is cut to the 10 bytes available,
    // and the next read returns 0.
    EXPECT_EQ(file.Read(buffer, 16), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(file.Tell(), 10u);
    EXPECT_EQ(file.Read(buffer, 16), 0u);

    // Seek returns the new absolute position: 3, then 3 + 2 = 5, then 5 - 1 = 4.
    EXPECT_EQ(file.Seek(3, SeekOrigin::Begin), 3u);
    EXPECT_EQ(file.Seek(2, SeekOrigin::Current), 5u);
    EXPECT_EQ(file.Seek(-1, SeekOrigin::Current), 4u);
    EXPECT_EQ(file.Seek(0, 2), 4u);  // no seeking from the end: unchanged
    EXPECT_EQ(file.Seek(7, -1), 4u);
    // Reading "456" proves that the position really stayed at 4 after the two unknown origins, not
    // just that Seek returned 4.
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_EQ(file.Tell(), 7u);
}

TEST(FileTest, ARefusedSeekStopsReadsAndWritesUntilTheNextSeek) {
    TempDir dir;
    File file;
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("data")), FileMode::Write));
    ASSERT_EQ(file.Write("0123456789", 10), 10u);
    // The result is the largest 64-bit value, not the old position 10. Until a valid seek, the
    // write below returns 0 and the size stays 10.
    EXPECT_EQ(file.Seek(-1, SeekOrigin::Begin), UINT64_MAX);  // before the start: refused
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(file.Size(), 10u);
    // A valid absolute seek makes the file usable again; "ab" then replaces bytes 2 and 3.
    EXPECT_EQ(file.Seek(2, SeekOrigin::Begin), 2u);
    EXPECT_EQ(file.Write("ab", 2), 2u);
    file.Close();
    EXPECT_EQ(ReadText(dir.Path("data")), "01ab456789");
}

// The size becomes the larger of the old size and the end of the write: 4 + 2 = 6 leaves 10, while
// 12 + 1 = 13 raises it.
TEST(FileTest, WritingInsideKeepsTheSizeAndPastTheEndRaisesIt) {
    TempDir dir;
    File file;
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("data")), FileMode::Write));
    ASSERT_EQ(file.Write("0123456789", 10), 10u);
    file.Seek(4, SeekOrigin::Begin);
    EXPECT_EQ(file.Write("xy", 2), 2u);
    EXPECT_EQ(file.Size(), 10u);
    file.Seek(12, SeekOrigin::Begin);
    EXPECT_EQ(file.Write("z", 1), 1u);
    EXPECT_EQ(file.Size(), 13u);
    EXPECT_EQ(file.Tell(), 13u);
    file.Close();
    // Bytes 10 and 11 were skipped by the seek and read back as zeros. The explicit length 13 is
    // needed because a string built from the bare literal would stop at the first zero.
    EXPECT_EQ(ReadText(dir.Path("data")), std::string("0123xy6789\0\0z", 13));
}

TEST(FileTest, CloseResetsEverything) {
    TempDir dir;
    WriteText(dir.Path("data"), "0123456789");
    File file;
    // Append puts both size and position at 10, so the zeros expected after Close cannot be left
    // over from the open.
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("data")), FileMode::Append));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.Tell(), 0u);
    EXPECT_EQ(file.Mode(), 0u);
    EXPECT_TRUE(file.Name().IsEmpty());
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(file.Seek(3, SeekOrigin::Begin), 3u);  // the position still moves
    EXPECT_EQ(file.Clone(), nullptr);
    file.Close();  // twice is harmless
}

TEST(FileTest, CloneStartsAtTheSamePositionAndReadsOnItsOwn) {
    TempDir dir;
    WriteText(dir.Path("data"), "0123456789");
    File file;
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("data")), FileMode::Read));
    file.Seek(5, SeekOrigin::Begin);
    std::unique_ptr<IStream> clone = file.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Tell(), 5u);
    EXPECT_EQ(clone->Size(), 10u);
    char buffer[8] = {};
    EXPECT_EQ(clone->Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "56");
    // The clone has moved on to 7 by now. Had the two shared one system file position, as
    // duplicated descriptors do, this would be 7 as well.
    EXPECT_EQ(file.Tell(), 5u);
    EXPECT_EQ(file.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '5');

    // On Linux removing the name leaves the open handles usable, so only the new open that Clone
    // needs can fail.
    std::filesystem::remove(dir.Path("data"));
    EXPECT_EQ(file.Clone(), nullptr);  // the path no longer names a file
}

// Opening the path again in plain Write mode would empty it, so a clone must come about without
// truncation: size 7 and the final text "written!" show that.
TEST(FileTest, CloningAFileBeingWrittenKeepsItsContents) {
    TempDir dir;
    File file;
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("data")), FileMode::Write));
    ASSERT_EQ(file.Write("written", 7), 7u);
    std::unique_ptr<IStream> clone = file.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Tell(), 7u);
    EXPECT_EQ(clone->Size(), 7u);
    EXPECT_EQ(clone->Write("!", 1), 1u);
    // Destroys the clone before the file is read back; the original stays open.
    clone.reset();
    EXPECT_EQ(ReadText(dir.Path("data")), "written!");

    std::filesystem::remove(dir.Path("data"));
    EXPECT_EQ(file.Clone(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("data")));  // not created again
}

// Counts the entries of /proc/self/fd, so it works on Linux only. Listing the directory opens a
// descriptor of its own, which is counted too, so compare two results and never use one as an
// exact number.
int OpenDescriptors() {
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(FileTest, OpeningAgainReplacesTheHandle) {
    TempDir dir;
    WriteText(dir.Path("a"), "aaaa");
    WriteText(dir.Path("b"), "bb");
    File file;
    ASSERT_TRUE(file.Open(Wide(dir.WidePath("a")), FileMode::Read));
    file.Seek(3, SeekOrigin::Begin);
    // Taken with one handle already open. The count stays equal only if each later Open gives up
    // the handle it replaces.
    const int before = OpenDescriptors();
    for (int i = 0; i < 20; ++i) {
        // Even rounds open "b" and odd ones "a", so the last round, 19, leaves "a" open with size
        // 4.
        ASSERT_TRUE(file.Open(Wide(dir.WidePath(i % 2 == 0 ? "b" : "a")), FileMode::Read));
    }
    EXPECT_EQ(OpenDescriptors(), before);  // no handle leaked
    EXPECT_EQ(file.Tell(), 0u);
    EXPECT_EQ(file.Size(), 4u);

    // A failed open keeps the open handle (only the name is emptied).
    EXPECT_FALSE(file.Open(Wide(dir.WidePath("missing")), FileMode::Read));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Name().Length(), 0);
    char buffer[8] = {};
    // All four bytes arrive, so the failed open left the position at 0 as well as the handle in
    // place.
    EXPECT_EQ(file.Read(buffer, 8), 4u);
    EXPECT_EQ(std::string(buffer, 4), "aaaa");
}

TEST(FileTest, DestructionClosesTheHandle) {
    TempDir dir;
    const int before = OpenDescriptors();
    {
        // The inner scope ends without a call to Close, so the destructor alone must bring the
        // count back.
        File file;
        ASSERT_TRUE(file.Open(Wide(dir.WidePath("data")), FileMode::Write));
        EXPECT_EQ(OpenDescriptors(), before + 1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace Quibs::IO
