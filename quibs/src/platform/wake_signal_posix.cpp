/*
 * Carries the wake-up on an eventfd counter: Signal adds one to it, and WaitReadable polls it
 * beside the socket and reads it back to zero, so several signals end one wait.
 */
#include "platform/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace Quibs::Platform {

// Non-blocking, so that neither the write in Signal nor the read in WaitReadable can hang. On
// failure eventfd returns -1, the value Valid() tests for.
WakeSignal::WakeSignal() : handle_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
    if (handle_ != -1) {
        close(static_cast<int>(handle_));
    }
}

void WakeSignal::Signal() {
    if (handle_ == -1) {
        return;
    }
    const uint64_t one = 1;
    // A full counter (EAGAIN) already wakes the waiter; nothing else can fail on an eventfd.
    ssize_t written;
    do {
        written = write(static_cast<int>(handle_), &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
}

int WakeSignal::WaitReadable(SocketHandle socket, int timeoutMs) {
    if (socket < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd entries[2];
    entries[0].fd = static_cast<int>(socket);
    entries[0].events = POLLIN;
    entries[0].revents = 0;
    entries[1].fd = static_cast<int>(handle_);  // poll skips a negative descriptor
    entries[1].events = POLLIN;
    entries[1].revents = 0;
    const int result = poll(entries, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (result <= 0) {
        return result;
    }
    // poll reports a descriptor that is not open as a ready entry, not as a failure, so it is
    // turned into -1 here.
    if ((entries[0].revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    int ready = 0;
    if ((entries[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        ready |= Readable;
    }
    if ((entries[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)read(static_cast<int>(handle_), &count, sizeof(count));  // resets the counter
        ready |= Woken;
    }
    return ready;
}

}  // namespace Quibs::Platform
