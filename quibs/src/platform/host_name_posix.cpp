#include "platform/host_name.h"

#include <limits.h>
#include <unistd.h>

namespace Quibs::Platform {

std::string HostName() {
    // One byte more than the longest name the system allows, so that a name that fills the
    // buffer exactly still ends in a zero.
    char buffer[HOST_NAME_MAX + 2] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return std::string();
    }
    return std::string(buffer);
}

}  // namespace Quibs::Platform
