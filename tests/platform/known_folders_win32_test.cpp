/*
 * Checks the form of the path PicturesFolder returns, since its value differs by user and machine.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Quibs::Platform
