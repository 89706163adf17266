// The file case that differs on Windows: a copy keeps the source's attributes, where POSIX keeps
// its permission bits. The cases common to every system are in file_handle_common_test.cpp.
// Paths in tests are UTF-8 and reach the C++ streams as u8path, since a narrow path there is the
// ANSI code page.

#include "platform/file_handle.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

using Quibs::Testing::TempDir;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t EntryCount(const std::string& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(std::filesystem::u8path(folder)),
                                             std::filesystem::directory_iterator()));
}

TEST(FileHandleWin32Test, CopyReplacesTheTargetAndKeepsAttributes) {
    TempDir dir;
    WriteText(dir.Path("source"), std::string(200000, 's'));
    const std::u16string sourcePath = dir.WidePath("source");
    const std::u16string targetPath = dir.WidePath("target");
    const std::wstring source(sourcePath.begin(), sourcePath.end());
    const std::wstring target(targetPath.begin(), targetPath.end());
    ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WriteText(dir.Path("target"), "old");

    EXPECT_TRUE(CopyFileReplacing(dir.WidePath("source").c_str(), dir.WidePath("target").c_str()));
    EXPECT_EQ(ReadText(dir.Path("target")), std::string(200000, 's'));
    const DWORD attributes = GetFileAttributesW(target.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(EntryCount(dir.Path()), 2u);  // no temporary file left behind
}

}  // namespace
}  // namespace Quibs::Platform
