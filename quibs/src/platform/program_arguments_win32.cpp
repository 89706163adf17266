#include "platform/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "platform/win32_text.h"

// The Windows form: the process's command line in UTF-16, split by CommandLineToArgvW (the
// rules the C runtime's argv follows), each argument after the program's name made UTF-8.

namespace Quibs::Platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
        return arguments;
    }
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i], std::wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

}  // namespace Quibs::Platform
