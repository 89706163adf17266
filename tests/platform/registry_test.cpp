// The POSIX form of the registry: there is none, so every value is missing, whatever is asked.

#include "platform/registry.h"

#include <gtest/gtest.h>

namespace Quibs::Platform {
namespace {

TEST(RegistryTest, EveryValueIsMissing) {
    for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
        for (const char* name : {"InstallPath", ""}) {
            const RegistryString read = ReadRegistryString(root, "SOFTWARE\\Valve\\Steam", name);
            EXPECT_EQ(read.state, RegistryString::State::Missing);
            EXPECT_EQ(read.value, "");
            EXPECT_EQ(read.reason, "");
        }
    }
}

}  // namespace
}  // namespace Quibs::Platform
