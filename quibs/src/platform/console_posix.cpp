#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Quibs::Platform {

namespace {

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kClearScreen[] = "\x1b[2J\x1b[H";  // erase the whole screen, cursor to the top left

// Set by the first PrepareTerminal on a terminal; later calls do not clear or install again.
std::atomic<bool> prepared{false};

// Writes to standard output with write(2) only: safe inside a signal handler and at exit, when
// the stream's buffer must not be touched. Partial writes are continued; errors are ignored
// because there is nobody left to tell.
void WriteShowCursorRaw() {
    const char* p = kShowCursor;
    size_t left = sizeof kShowCursor - 1;
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Shows the cursor, then lets the signal end the process as it would have without us: the
// handler is installed with SA_RESETHAND, so the disposition is already the default again, and
// the re-raised signal is delivered as soon as the handler returns and unblocks it.
extern "C" void ShowCursorAndReraise(int signo) {
    const int savedErrno = errno;
    WriteShowCursorRaw();
    ::raise(signo);
    errno = savedErrno;
}

extern "C" void ShowCursorAtExit() { WriteShowCursorRaw(); }

void InstallShowCursorHandler(int signo) {
    struct sigaction old;
    if (::sigaction(signo, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;  // not ours to take
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = ShowCursorAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signo, &action, nullptr);
}

// Writes a whole control sequence through the standard-output stream and flushes it, so that
// it lands between the lines already printed and those that follow.
bool WriteSequence(const char* text) {
    if (!Console::IsTerminal()) return false;
    if (std::fputs(text, stdout) == EOF) return false;
    return std::fflush(stdout) == 0;
}

}  // namespace

bool Console::IsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool Console::PrepareTerminal() {
    if (!IsTerminal()) return false;
    if (prepared.exchange(true)) return true;
    InstallShowCursorHandler(SIGINT);
    InstallShowCursorHandler(SIGTERM);
    InstallShowCursorHandler(SIGHUP);
    std::atexit(ShowCursorAtExit);
    WriteSequence(kClearScreen);
    return true;
}

// A terminal understands the sequences as they are; there is no mode to switch.
bool Console::EnableEscapeSequences() { return IsTerminal(); }

bool Console::HideCursor() { return WriteSequence(kHideCursor); }

bool Console::ShowCursor() { return WriteSequence(kShowCursor); }

bool Console::SetCursorPosition(int column, int row) {
    if (column < 0 || row < 0 || column >= 9999 || row >= 9999) return false;
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    return WriteSequence(sequence);
}

}  // namespace Quibs::Platform
