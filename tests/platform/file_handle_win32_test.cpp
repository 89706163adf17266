// The file case that differs on Windows: a copy keeps the source's attributes, where POSIX keeps
// its permission bits. The cases common to every system are in file_handle_common_test.cpp.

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

}  // namespace
}  // namespace Quibs::Platform
