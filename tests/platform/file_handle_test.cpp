// The file case that differs on POSIX: a copy keeps the source's permission bits. The cases
// common to every system are in file_handle_common_test.cpp.

#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::TempDir;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t EntryCount(const std::string& folder) {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(FileHandleTest, CopyReplacesTheTargetAndKeepsPermissions) {
    TempDir dir;
    WriteText(dir.Path("source"), std::string(200000, 's'));  // more than one copy chunk
    ASSERT_EQ(chmod(dir.Path("source").c_str(), 0640), 0);
    WriteText(dir.Path("target"), "old");

    EXPECT_TRUE(CopyFileReplacing(dir.WidePath("source").c_str(), dir.WidePath("target").c_str()));
    EXPECT_EQ(ReadText(dir.Path("target")), std::string(200000, 's'));
    struct stat info {};
    ASSERT_EQ(stat(dir.Path("target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(EntryCount(dir.Path()), 2u);  // no temporary file left behind
}

}  // namespace
}  // namespace Quibs::Platform
