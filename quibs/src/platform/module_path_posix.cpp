#include "platform/module_path.h"

#include <errno.h>
#include <unistd.h>

#include <vector>

namespace Quibs::Platform {

std::string ModuleFileName() {
    // readlink does not say whether it cut the text short: grow until the result fits.
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        if (buffer.size() >= (1u << 20)) {
            return std::string();  // no real path is this long
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace Quibs::Platform
