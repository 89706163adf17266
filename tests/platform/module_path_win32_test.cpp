/*
 * Checks that ModuleFileName gives a drive path ending in the test program's name.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>

#include <string>

namespace Quibs::Platform {
namespace {

TEST(ModulePathWin32Test, NamesThisExecutableWithBackslashes) {
    EXPECT_EQ(kDirectorySeparator, u'\\');
    const std::string path = ModuleFileName();
    // Stops here on an empty path, for which substr(1, 2) would throw.
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;  // a full path on a drive
    const std::string name = "platform_tests.exe";
    // Keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
}

}  // namespace
}  // namespace Quibs::Platform
