#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Lock-free, so it may be set from the signal handler.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int g_pipe[2] = {-1, -1};

void OnStopSignal(int) {
    const int saved_errno = errno;
    g_requested.store(true);
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        // Non-blocking: a full pipe already wakes every waiter.
        [[maybe_unused]] ssize_t ignored = write(g_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

bool StopSignal::Install(std::string* error) {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot create the stop pipe: ") + std::strerror(errno);
        return false;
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

bool StopSignal::Requested() { return g_requested.load(); }

int StopSignal::Fd() { return g_pipe[0]; }

bool StopSignal::SleepUntil(Clock::time_point deadline) {
    while (!Requested()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd wait = {g_pipe[0], POLLIN, 0};
        // EINTR and a woken wait both lead back to the flag check.
        poll(g_pipe[0] >= 0 ? &wait : nullptr, g_pipe[0] >= 0 ? 1 : 0, static_cast<int>(left));
    }
    return false;
}
