#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace Quibs::Platform {
namespace {

TEST(KnownFoldersWin32Test, PicturesIsAFullPathWithoutTrailingSeparator) {
    const std::string folder = PicturesFolder();
    // The shortest path accepted is like "C:\a"; a shorter one stops the test before its
    // characters are examined.
    ASSERT_GE(folder.size(), 4u);
    EXPECT_EQ(folder.substr(1, 2), ":\\") << folder;
    EXPECT_NE(folder.back(), '\\') << folder;
}

// A HOME variable (some shell's) is not the system's: Windows programs keep nothing there.
TEST(KnownFoldersWin32Test, NoHomeFolderEvenWithHomeSet) {
    ASSERT_EQ(_putenv_s("HOME", "C:\\Users\\ana"), 0);
    EXPECT_EQ(HomeFolder(), "");
    _putenv_s("HOME", "");
}

}  // namespace
}  // namespace Quibs::Platform
