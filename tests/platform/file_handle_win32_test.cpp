// The file cases that differ on Windows: a copy keeps the source's attributes, where POSIX keeps
// its permission bits, and a file another program holds open can be neither replaced nor
// removed. The cases common to every system are in file_handle_common_test.cpp.

#include "platform/file_handle.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;

TEST(FileHandleWin32Test, CopyKeepsTheAttributes) {
    TempDir dir;
    WriteText(dir.Path("source"), "new");
    const std::u16string sourcePath = dir.WidePath("source");
    const std::u16string targetPath = dir.WidePath("target");
    const std::wstring source(sourcePath.begin(), sourcePath.end());
    const std::wstring target(targetPath.begin(), targetPath.end());
    ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WriteText(dir.Path("target"), "old");  // replaced, its own attributes with it

    EXPECT_TRUE(CopyFileReplacing(sourcePath.c_str(), targetPath.c_str()));
    const DWORD attributes = GetFileAttributesW(target.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// As a game holds its plugins: open, shared with no one. Replacing it is refused as access denied
// (Windows' answer for a loaded DLL too) or as a sharing violation; removing it as a sharing
// violation. Either way the file stays as it was and no temporary is left.
TEST(FileHandleWin32Test, AFileHeldOpenIsNeitherReplacedNorRemoved) {
    TempDir dir;
    WriteText(dir.Path("source"), "new");
    WriteText(dir.Path("held"), "old");
    const std::u16string held = dir.WidePath("held");
    HANDLE holder = CreateFileW(std::wstring(held.begin(), held.end()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    FileFailure failure;
    EXPECT_FALSE(CopyFileReplacing(dir.WidePath("source").c_str(), held.c_str(), &failure));
    EXPECT_TRUE(failure.kind == FileFailure::Kind::kAccessDenied || failure.kind == FileFailure::Kind::kInUse)
        << failure.reason;
    EXPECT_FALSE(failure.reason.empty());
    failure = FileFailure();
    EXPECT_FALSE(UnlinkFile(held.c_str(), &failure));
    EXPECT_EQ(failure.kind, FileFailure::Kind::kInUse) << failure.reason;
    CloseHandle(holder);

    EXPECT_EQ(Quibs::Testing::ReadText(dir.Path("held")), "old");
    EXPECT_EQ(Quibs::Testing::EntryCount(dir.Path()), 2u);
}

}  // namespace
}  // namespace Quibs::Platform
