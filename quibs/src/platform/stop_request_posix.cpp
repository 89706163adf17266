#include "platform/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// The POSIX form: a handler for SIGINT, SIGTERM and SIGHUP sets a flag and writes one byte to a
// non-blocking pipe (made by the first wait); waits poll the pipe's reading end, which stays
// readable from then on.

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

// The pipe's reading end, made by the first wait: a program that only tests Requested() holds
// no descriptor for it (under a tight descriptor limit every one counts). -1 when it cannot be
// made; the wait then only sleeps.
int ReadEnd() {
    const int existing = g_pipe_read.load();
    if (existing >= 0) {
        return existing;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    int expected = -1;
    if (!g_pipe_read.compare_exchange_strong(expected, fds[0])) {
        close(fds[0]);
        close(fds[1]);
        return expected;  // another thread's pipe
    }
    g_pipe_write.store(fds[1]);
    // A request made before the writing end was there woke nobody.
    if (g_requested.load()) {
        Wake();
    }
    return fds[0];
}

void OnStopSignal(int) {
    const int saved_errno = errno;
    g_requested.store(true);
    Wake();
    errno = saved_errno;
}

}  // namespace

bool StopRequest::Install(std::string* error) {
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
    const int fd = ReadEnd();
    pollfd wait = {fd, POLLIN, 0};
    // EINTR and a woken wait both lead back to the flag check.
    poll(fd >= 0 ? &wait : nullptr, fd >= 0 ? 1 : 0, timeoutMs < 0 ? -1 : timeoutMs);
    return Requested();
}

int StopRequest::WaitReadable(SocketHandle socket, int timeoutMs) {
    pollfd fds[2] = {{static_cast<int>(socket), POLLIN, 0}, {ReadEnd(), POLLIN, 0}};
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
