// The POSIX form of the program's arguments: argv's bytes after the program's name, as they are.

#include "platform/program_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quibs::Platform {
namespace {

TEST(ProgramArgumentsTest, TheArgumentsAfterTheNameAsTheyAre) {
    std::string name = "kvrelay", flag = "--game-dir",
                folder =
                    "/games/Gr\xc3\xbc\xc3\x9f"
                    "e \xff";
    char* argv[] = {name.data(), flag.data(), folder.data(), nullptr};
    EXPECT_EQ(ProgramArguments(3, argv), (std::vector<std::string>{flag, folder}));
    EXPECT_TRUE(ProgramArguments(1, argv).empty());
}

}  // namespace
}  // namespace Quibs::Platform
