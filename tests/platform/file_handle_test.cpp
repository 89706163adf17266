// The file case that differs on POSIX: a copy keeps the source's permission bits. The cases
// common to every system are in file_handle_common_test.cpp.

#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;

TEST(FileHandleTest, CopyKeepsThePermissions) {
    TempDir dir;
    WriteText(dir.Path("source"), "new");
    ASSERT_EQ(chmod(dir.Path("source").c_str(), 0640), 0);
    WriteText(dir.Path("target"), "old");  // replaced, its own permissions with it

    EXPECT_TRUE(CopyFileReplacing(dir.WidePath("source").c_str(), dir.WidePath("target").c_str()));
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace Quibs::Platform
