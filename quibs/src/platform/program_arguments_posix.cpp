/*
 * Copies argv from index 1 into strings the caller owns.
 */
#include "platform/program_arguments.h"

namespace Quibs::Platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    // A null entry becomes an empty string, so later arguments keep their positions.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

}  // namespace Quibs::Platform
