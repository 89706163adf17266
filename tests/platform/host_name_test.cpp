#include "platform/host_name.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace Quibs::Platform {
namespace {

// The kernel's own record of the name, read without gethostname.
std::string KernelHostName() {
    std::ifstream file("/proc/sys/kernel/hostname");
    std::string name;
    std::getline(file, name);
    return name;
}

TEST(HostNameTest, IsTheKernelsName) {
    const std::string name = HostName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name, KernelHostName());
}

TEST(HostNameTest, FollowsANameSetForThisProcessAlone) {
    // A child in a namespace of its own gets a name of the longest length the system allows:
    // the whole of it comes back, with nothing of the machine's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWUTS) != 0) _exit(77);
        const std::string longest(HOST_NAME_MAX, 'k');
        if (sethostname(longest.data(), longest.size()) != 0) _exit(3);
        _exit(HostName() == longest && KernelHostName() == longest ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no namespace of its own (not root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace Quibs::Platform
