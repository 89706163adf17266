#include "platform/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace Quibs::Platform {

bool StandardStreams::Secure() {
    bool whole = true;
    // In order: open takes the lowest free number, which is then the one being filled.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            whole = false;
            if (opened > STDERR_FILENO) ::close(opened);
        }
    }
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) whole = false;
    return whole;
}

}  // namespace Quibs::Platform
