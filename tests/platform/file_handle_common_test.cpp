// The file calls' cases that read the same on every system: dispositions, reads and writes on
// one handle, read-only handles, non-ASCII paths, folders and removal, copies and failed copies.
// What a copy keeps of the source's permissions or attributes differs by system
// (file_handle_test.cpp, file_handle_win32_test.cpp).

#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::EntryCount;
using Quibs::Testing::ReadText;
using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;

// What an entry is before OpenFile is called on it.
enum class Entry { kFileWithHello, kMissing, kDirectory };

// Runs OpenFile through every pairing of the four dispositions with a file, a missing path and a
// directory. The expected state is checked twice: through the handle while it is open, then
// through the path after it is closed. The checks are EXPECTs, so one failing row does not stop
// the rest.
TEST(FileHandleTest, DispositionsOnExistingMissingAndDirectoryEntries) {
    struct Case {
        FileDisposition disposition;
        Entry entry;
        bool opens;
        const char* contentsAfter;  // null: the path is not a file afterwards
    };
    // Only kCreateOrTruncate and kOpenOrCreate open a missing path, only kCreateOrTruncate empties
    // an existing file, and no disposition opens a directory. A row that opens must give
    // contentsAfter as text, since the loop builds a std::string from it.
    const Case cases[] = {
        {FileDisposition::kReadExisting, Entry::kFileWithHello, true, "hello"},
        {FileDisposition::kReadExisting, Entry::kMissing, false, nullptr},
        {FileDisposition::kReadExisting, Entry::kDirectory, false, nullptr},
        {FileDisposition::kCreateOrTruncate, Entry::kFileWithHello, true, ""},
        {FileDisposition::kCreateOrTruncate, Entry::kMissing, true, ""},
        {FileDisposition::kCreateOrTruncate, Entry::kDirectory, false, nullptr},
        {FileDisposition::kOpenOrCreate, Entry::kFileWithHello, true, "hello"},
        {FileDisposition::kOpenOrCreate, Entry::kMissing, true, ""},
        {FileDisposition::kOpenOrCreate, Entry::kDirectory, false, nullptr},
        {FileDisposition::kReadWriteExisting, Entry::kFileWithHello, true, "hello"},
        {FileDisposition::kReadWriteExisting, Entry::kMissing, false, nullptr},
        {FileDisposition::kReadWriteExisting, Entry::kDirectory, false, nullptr},
    };
    TempDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        // The increment comes after the trace is set, so "case 3" and "entry3" belong to the same
        // row. A name of its own keeps each row from seeing what an earlier one left in the shared
        // folder.
        const std::string name = "entry" + std::to_string(index++);
        // kMissing matches neither branch, so nothing is made at the path.
        if (c.entry == Entry::kFileWithHello) {
            WriteText(dir.Path(name), "hello");
        } else if (c.entry == Entry::kDirectory) {
            std::filesystem::create_directory(std::filesystem::u8path(dir.Path(name)));
        }
        const FileHandle handle = OpenFile(dir.WidePath(name).c_str(), c.disposition);
        EXPECT_EQ(handle != kNoFileHandle, c.opens);
        if (handle != kNoFileHandle) {
            // No row expects 99 bytes (sizes are 5 or 0), so a query that returned true without
            // storing a size would fail the comparison below.
            uint64_t size = 99;
            EXPECT_TRUE(QueryFileSize(handle, &size));
            EXPECT_EQ(size, std::string(c.contentsAfter).size());
            // Every disposition starts at position 0.
            char first = 0;
            // With "hello" one byte is read; with an empty file the result is 0, which means end
            // of file, not the -1 of a failed read.
            EXPECT_EQ(ReadFile(handle, &first, 1), size > 0 ? 1 : 0);
            CloseFile(handle);
        }
        if (c.contentsAfter != nullptr) {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(dir.Path(name))));
            EXPECT_EQ(ReadText(dir.Path(name)), c.contentsAfter);
        } else {
            // Covers both null cases: a failed open must not have created the missing file, and a
            // directory must not have been replaced by one.
            EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::u8path(dir.Path(name))));
        }
    }
}

TEST(FileHandleTest, NullAndEmptyPathsFailEverywhere) {
    // The cast gives both list elements the type const char16_t*; a bare nullptr beside u"" would
    // leave the list without a single element type to deduce.
    for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
        EXPECT_EQ(OpenFile(path, FileDisposition::kCreateOrTruncate), kNoFileHandle);
        EXPECT_FALSE(IsExistingFile(path));
        EXPECT_FALSE(MakeDirectory(path));
        EXPECT_FALSE(UnlinkFile(path));
        EXPECT_FALSE(CopyFileReplacing(path, path));
    }
}

// Follows one file position through writes, reads and seeks. It also shows that a handle from
// kCreateOrTruncate can be read as well as written.
TEST(FileHandleTest, ReadWriteSeekAndSizeOnOneHandle) {
    TempDir dir;
    const FileHandle handle = OpenFile(dir.WidePath("data").c_str(), FileDisposition::kCreateOrTruncate);
    ASSERT_NE(handle, kNoFileHandle);
    EXPECT_EQ(WriteFile(handle, "0123456789", 10), 10);
    uint64_t size = 0;
    ASSERT_TRUE(QueryFileSize(handle, &size));
    EXPECT_EQ(size, 10u);

    // The write left the position at 10, so reading needs a seek back. From 4, 10 - 4 = 6 bytes
    // remain, fewer than the 16 asked for.
    ASSERT_TRUE(SeekFile(handle, 4));
    char buffer[16] = {};
    EXPECT_EQ(ReadFile(handle, buffer, sizeof buffer), 6);  // a short read at the end
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(ReadFile(handle, buffer, sizeof buffer), 0);

    ASSERT_TRUE(SeekFile(handle, 2));
    EXPECT_EQ(WriteFile(handle, "ab", 2), 2);
    // Taken as a signed 64-bit offset, UINT64_MAX would be -1, which is no position in a file, so
    // the seek has to report failure.
    EXPECT_FALSE(SeekFile(handle, UINT64_MAX));
    CloseFile(handle);
    // Writing "ab" at 2 overwrote the bytes "23" in place: nothing was inserted, and the tail from
    // "4" on was not cut off.
    EXPECT_EQ(ReadText(dir.Path("data")), "01ab456789");
}

TEST(FileHandleTest, ReadOnlyHandleRefusesWrites) {
    TempDir dir;
    WriteText(dir.Path("ro"), "keep");
    const FileHandle handle = OpenFile(dir.WidePath("ro").c_str(), FileDisposition::kReadExisting);
    ASSERT_NE(handle, kNoFileHandle);
    // The open itself succeeds; the refusal shows only at the write, as -1.
    EXPECT_EQ(WriteFile(handle, "x", 1), -1);
    CloseFile(handle);
    EXPECT_EQ(ReadText(dir.Path("ro")), "keep");
    // Even a request for zero bytes gives -1 here, so a missing handle cannot be mistaken for end
    // of file.
    EXPECT_EQ(ReadFile(kNoFileHandle, nullptr, 0), -1);
    EXPECT_EQ(WriteFile(kNoFileHandle, "x", 1), -1);
}

TEST(FileHandleTest, NonAsciiPathsAreEncodedAsUtf8) {
    TempDir dir;
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, \x9f
    // followed by e would be read as \x9fe.
    const std::string name =
        "gr\xc3\xbc\xc3\x9f"
        "e \xf0\x9f\x98\x80.dat";  // "grüße 😀.dat"
    // The same name in UTF-16, spelled out instead of passed through WidePath. U+1F600 is a
    // surrogate pair here and the four bytes f0 9f 98 80 in the UTF-8 name.
    const std::u16string wide = dir.WidePath("") + u"/gr\u00fc\u00dfe \U0001F600.dat";
    const FileHandle handle = OpenFile(wide.c_str(), FileDisposition::kCreateOrTruncate);
    ASSERT_NE(handle, kNoFileHandle);
    EXPECT_EQ(WriteFile(handle, "id", 2), 2);
    CloseFile(handle);
    EXPECT_EQ(ReadText(dir.Path(name)), "id");
    EXPECT_TRUE(IsExistingFile(wide.c_str()));
}

TEST(FileHandleTest, ExistenceFoldersAndRemoval) {
    TempDir dir;
    WriteText(dir.Path("file"), "x");
    EXPECT_TRUE(IsExistingFile(dir.WidePath("file").c_str()));
    EXPECT_FALSE(IsExistingFile(dir.WidePath("missing").c_str()));
    EXPECT_FALSE(IsExistingFile(dir.WidePath().c_str()));  // a directory

    EXPECT_TRUE(MakeDirectory(dir.WidePath("writepath").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("writepath")));
    EXPECT_FALSE(MakeDirectory(dir.WidePath("writepath").c_str()));  // exists already
    // Only one level is made: "no" does not exist, so "no/parent" fails and the parent is not
    // created on the way.
    EXPECT_FALSE(MakeDirectory(dir.WidePath("no/parent").c_str()));

    EXPECT_FALSE(UnlinkFile(dir.WidePath("writepath").c_str()));  // folders are not removed
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("writepath")));
    EXPECT_TRUE(UnlinkFile(dir.WidePath("file").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("file")));
    EXPECT_FALSE(UnlinkFile(dir.WidePath("file").c_str()));
}

TEST(FileHandleTest, CopyReplacesTheTargetWithoutATemporaryLeft) {
    TempDir dir;
    WriteText(dir.Path("source"), std::string(200000, 's'));  // more than one copy chunk
    WriteText(dir.Path("target"), "old");

    EXPECT_TRUE(CopyFileReplacing(dir.WidePath("source").c_str(), dir.WidePath("target").c_str()));
    EXPECT_EQ(ReadText(dir.Path("target")), std::string(200000, 's'));
    EXPECT_EQ(ReadText(dir.Path("source")), std::string(200000, 's'));
    EXPECT_EQ(EntryCount(dir.Path()), 2u);  // no temporary file left behind
}

TEST(FileHandleTest, FailedCopyLeavesTargetAndNoTemporary) {
    TempDir dir;
    WriteText(dir.Path("target"), "old");
    std::filesystem::create_directory(dir.Path("folder"));
    WriteText(dir.Path("source"), "new");

    // Four failures in turn: a missing source, a folder as source, a folder as target, and a
    // target whose parent folder is missing. The first two aim at the existing target, which must
    // still read "old" afterwards.
    EXPECT_FALSE(CopyFileReplacing(dir.WidePath("missing").c_str(), dir.WidePath("target").c_str()));
    EXPECT_FALSE(CopyFileReplacing(dir.WidePath("folder").c_str(), dir.WidePath("target").c_str()));
    EXPECT_FALSE(CopyFileReplacing(dir.WidePath("source").c_str(), dir.WidePath("folder").c_str()));
    EXPECT_FALSE(CopyFileReplacing(dir.WidePath("source").c_str(), dir.WidePath("none/target").c_str()));
    EXPECT_EQ(ReadText(dir.Path("target")), "old");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("folder")));
    EXPECT_EQ(EntryCount(dir.Path()), 3u);
    // A folder given as the target is refused; the source is not copied into it under its own
    // name, as the cp command would do.
    EXPECT_EQ(EntryCount(dir.Path("folder")), 0u);
}

// A call that fails says why, in the kind a caller acts on and in the system's words.
TEST(FileHandleTest, FailuresSayWhy) {
    TempDir dir;
    WriteText(dir.Path("file"), "x");
    std::filesystem::create_directory(std::filesystem::u8path(dir.Path("folder")));
    using Kind = FileFailure::Kind;
    struct Case {
        const char* what;
        // A plain function pointer accepts only lambdas without captures, so the folder and the
        // failure record are passed as arguments.
        bool (*call)(const TempDir&, FileFailure*);
        Kind kind;
    };
    // MakeDirectory reports kExists whether a folder or a file occupies the name, and kMissing
    // covers an absent source, parent folder or file to remove.
    const Case cases[] = {
        {"copy from a missing file",
         [](const TempDir& d, FileFailure* f) {
             return CopyFileReplacing(d.WidePath("missing").c_str(), d.WidePath("target").c_str(), f);
         },
         Kind::kMissing},
        {"copy into a missing folder",
         [](const TempDir& d, FileFailure* f) {
             return CopyFileReplacing(d.WidePath("file").c_str(), d.WidePath("none/target").c_str(), f);
         },
         Kind::kMissing},
        {"copy from a folder",
         [](const TempDir& d, FileFailure* f) {
             return CopyFileReplacing(d.WidePath("folder").c_str(), d.WidePath("target").c_str(), f);
         },
         Kind::kOther},
        {"a folder that exists",
         [](const TempDir& d, FileFailure* f) { return MakeDirectory(d.WidePath("folder").c_str(), f); },
         Kind::kExists},
        {"a folder where a file is",
         [](const TempDir& d, FileFailure* f) { return MakeDirectory(d.WidePath("file").c_str(), f); }, Kind::kExists},
        {"a folder in a missing folder",
         [](const TempDir& d, FileFailure* f) { return MakeDirectory(d.WidePath("none/folder").c_str(), f); },
         Kind::kMissing},
        {"removing a missing file",
         [](const TempDir& d, FileFailure* f) { return UnlinkFile(d.WidePath("missing").c_str(), f); }, Kind::kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case, so a kind or reason left by the previous call cannot
        // satisfy the checks.
        FileFailure failure;
        EXPECT_FALSE(c.call(dir, &failure));
        EXPECT_EQ(failure.kind, c.kind) << failure.reason;
        EXPECT_FALSE(failure.reason.empty());
    }
    // The two entries are "file" and "folder" from the setup.
    EXPECT_EQ(EntryCount(dir.Path()), 2u) << "nothing made, nothing left";
}

}  // namespace
}  // namespace Quibs::Platform
