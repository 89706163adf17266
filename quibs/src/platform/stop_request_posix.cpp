#include "platform/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// The POSIX form: a handler for SIGINT, SIGTERM and SIGHUP sets a flag and writes one byte to a
// non-blocking pipe; waits poll the pipe's reading end, which stays readable from then on.

namespace Quibs::Platform {

namespace {

// Lock-free, so it may be set from the signal handler.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> g_pipe_read{-1};
std::atomic<int> g_pipe_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void Wake() {
    const int fd = g_pipe_write.load();
    if (fd >= 0) {
        const char byte = 1;
        // Non-blocking: a full pipe already wakes every waiter.
        [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
    }
}

void OnStopSignal(int) {
    const int saved_errno = errno;
    g_requested.store(true);
    Wake();
    errno = saved_errno;
}

}  // namespace

bool StopRequest::Install(std::string* error) {
    if (g_pipe_read.load() < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            *error = std::string("cannot create the stop pipe: ") + std::strerror(errno);
            return false;
        }
        g_pipe_read.store(fds[0]);
        g_pipe_write.store(fds[1]);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(signal_number, &action, nullptr) != 0) {
            *error = std::string("cannot install the signal handler: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void StopRequest::Request() {
    g_requested.store(true);
    Wake();
}

bool StopRequest::Requested() { return g_requested.load(); }

bool StopRequest::Wait(int timeoutMs) {
    if (Requested()) {
        return true;
    }
    const int fd = g_pipe_read.load();
    pollfd wait = {fd, POLLIN, 0};
    // EINTR and a woken wait both lead back to the flag check.
    poll(fd >= 0 ? &wait : nullptr, fd >= 0 ? 1 : 0, timeoutMs < 0 ? -1 : timeoutMs);
    return Requested();
}

int StopRequest::WaitReadable(SocketHandle socket, int timeoutMs) {
    pollfd fds[2] = {{static_cast<int>(socket), POLLIN, 0}, {g_pipe_read.load(), POLLIN, 0}};
    const int result = poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (result < 0) {
        return -1;
    }
    int ready = 0;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ready |= Readable;
    }
    if (Requested()) {
        ready |= Stopped;
    }
    return ready;
}

}  // namespace Quibs::Platform
