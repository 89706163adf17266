/*
 * Checks that ModuleFileName gives an absolute path to the running test binary and that the
 * separator constant is a slash.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace Quibs::Platform {
namespace {

TEST(ModulePathTest, NamesThisExecutable) {
    const std::string path = ModuleFileName();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
    // The same file as the one the process runs.
    struct stat named {
    }, running{};
    ASSERT_EQ(stat(path.c_str(), &named), 0);
    ASSERT_EQ(stat("/proc/self/exe", &running), 0);
    // An inode number is unique only within one device, so both numbers have to agree.
    EXPECT_EQ(named.st_ino, running.st_ino);
    EXPECT_EQ(named.st_dev, running.st_dev);
    EXPECT_EQ(kDirectorySeparator, u'/');
}

}  // namespace
}  // namespace Quibs::Platform
