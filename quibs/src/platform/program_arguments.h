#pragma once

#include <string>
#include <vector>

namespace Quibs::Platform {

// The program's arguments after its name, as UTF-8 on every system, for arguments that name
// files and folders. The POSIX form hands argv over as it is (the bytes of the names). On Windows
// argv is in the ANSI code page, which loses every character outside it, so the Windows form
// reads the command line's UTF-16 text (GetCommandLineW, split as CommandLineToArgvW splits it)
// and ignores argv, falling back to it only when the system gives no such text.
// Call from main; safe to call from any thread.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace Quibs::Platform
