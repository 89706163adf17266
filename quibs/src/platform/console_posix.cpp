#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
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
constexpr char kClearToEndOfLine[] = "\x1b[K";

// One wait for room on standard output. Short, so that a give-up is seen soon.
constexpr int kWaitStepMs = 50;
// A write at exit or in a signal handler waits at most this many steps (about one second) for a
// console that takes nothing: the process must end all the same.
constexpr int kExitWaitSteps = 20;
// At most this much per write(2) once poll reports room. A terminal reports room while fewer than
// a few hundred bytes wait in its output buffer, and a pipe while a page is free, so a write of
// this size after the report does not block.
constexpr size_t kChunk = 256;

// Set by the first PrepareTerminal with cursor control; later calls do not clear or install again.
std::atomic<bool> prepared{false};
// Set by GiveUpWaiting.
std::atomic<bool> givenUp{false};

// Writes to standard output with poll(2) and write(2) only: safe inside a signal handler and at
// exit, when the stream's buffer must not be touched. Waits for room in kWaitStepMs steps, at
// most maxSteps of them in a row (-1: no limit), and stops waiting once GiveUpWaiting was called.
// Partial writes are continued. True when everything was written.
bool WriteRaw(const char* data, size_t size, int maxSteps) {
    int idleSteps = 0;
    while (size > 0) {
        struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
        const int n = ::poll(&ready, 1, kWaitStepMs);
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) {
            if (givenUp.load(std::memory_order_relaxed)) return false;
            if (maxSteps >= 0 && ++idleSteps >= maxSteps) return false;
            continue;
        }
        if ((ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
        idleSteps = 0;
        const ssize_t written = ::write(STDOUT_FILENO, data, size < kChunk ? size : kChunk);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;  // EPIPE, EIO, EBADF: the console has gone
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void WriteShowCursorAtEnd() { WriteRaw(kShowCursor, sizeof kShowCursor - 1, kExitWaitSteps); }

// Shows the cursor, then lets the signal end the process as it would have without us: the
// handler is installed with SA_RESETHAND, so the disposition is already the default again, and
// the re-raised signal is delivered as soon as the handler returns and unblocks it.
extern "C" void ShowCursorAndReraise(int signo) {
    const int savedErrno = errno;
    WriteShowCursorAtEnd();
    ::raise(signo);
    errno = savedErrno;
}

extern "C" void ShowCursorAtExit() { WriteShowCursorAtEnd(); }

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

bool WriteSequence(const char* text) {
    if (!Console::CursorControl()) return false;
    return Console::Write(text, std::strlen(text));
}

}  // namespace

bool Console::IsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool Console::CursorControl() {
    if (!IsTerminal()) return false;
    const char* type = std::getenv("TERM");
    return type != nullptr && type[0] != '\0' && std::strcmp(type, "dumb") != 0;
}

int Console::Columns() {
    struct winsize size;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

int Console::Rows() {
    struct winsize size;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
}

int Console::CursorRow() { return -1; }

bool Console::PrepareTerminal() {
    if (!CursorControl()) return false;
    if (prepared.exchange(true)) return true;
    InstallShowCursorHandler(SIGINT);
    InstallShowCursorHandler(SIGTERM);
    InstallShowCursorHandler(SIGHUP);
    std::atexit(ShowCursorAtExit);
    WriteSequence(kClearScreen);
    return true;
}

// A terminal that can place its cursor understands the sequences as they are; there is no mode
// to switch. A dumb terminal (or no TERM) gets plain lines.
bool Console::EnableEscapeSequences() { return CursorControl(); }

bool Console::EnableUtf8() {
    if (!IsTerminal()) return false;
    // The locale the user's terminal was set up with, by the usual precedence; "C.UTF-8",
    // "en_US.UTF-8" and "de_DE.utf8" all name UTF-8.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) return false;
    const char* set = std::strchr(locale, '.');
    return set != nullptr && (::strncasecmp(set + 1, "UTF-8", 5) == 0 || ::strncasecmp(set + 1, "utf8", 4) == 0);
}

bool Console::HideCursor() { return WriteSequence(kHideCursor); }

bool Console::ShowCursor() { return WriteSequence(kShowCursor); }

bool Console::SetCursorPosition(int column, int row) {
    if (column < 0 || row < 0 || column >= 9999 || row >= 9999) return false;
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    return WriteSequence(sequence);
}

bool Console::ClearToEndOfLine() { return WriteSequence(kClearToEndOfLine); }

bool Console::Write(const char* data, size_t size) {
    // What the C stream still holds was printed earlier and goes first.
    std::fflush(stdout);
    return WriteRaw(data, size, -1);
}

void Console::GiveUpWaiting() { givenUp.store(true); }

}  // namespace Quibs::Platform
