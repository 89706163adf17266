#include "platform/host_name.h"

#include <windows.h>

#include <vector>

#include "platform/win32_text.h"

// The Windows form: the DNS host name (not the upper-case NetBIOS name) of the local computer.

namespace Quibs::Platform {

std::string HostName() {
    DWORD length = 0;
    // The first call fails and gives the length needed, terminating zero included.
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &length);
    if (length == 0) {
        return std::string();
    }
    std::vector<wchar_t> buffer(length);
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &length)) {
        return std::string();
    }
    return Utf8FromWide(buffer.data(), length);
}

}  // namespace Quibs::Platform
