#include "platform/stop_request.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "platform/wake_signal.h"
#include "platform/win32_text.h"

// The Windows form: a console control handler (SetConsoleCtrlHandler), which Windows runs on a
// thread of its own, sets a flag and sets a manual-reset event, which stays set; for a closing
// console, a log-off or a shut-down it then waits, so that the process can end in order. Waits for a
// socket use a WakeSignal beside it, made by the first such wait (a socket exists by then, so
// Winsock is started) and signalled by the handler from then on.

namespace Quibs::Platform {

namespace {

// How long the handler holds a closing console's process for an orderly end; below the
// system's own limit of about five seconds.
constexpr DWORD kCloseGraceMs = 4500;

std::atomic<bool> g_requested{false};
std::atomic<HANDLE> g_event{nullptr};
// Never destroyed: the handler may run at any moment until the process ends, so the signal it
// uses must outlive every static destructor. A raw pointer for that reason.
std::atomic<WakeSignal*> g_wake{nullptr};

void Wake() {
    if (HANDLE event = g_event.load()) {
        SetEvent(event);
    }
    if (WakeSignal* wake = g_wake.load()) {
        wake->Signal();
    }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_requested.store(true);
            Wake();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // For these the system ends the process as soon as the handler returns (and after
            // about five seconds in any case): hold it here so that the program's loops can end in
            // order meanwhile; its exit ends this thread with the rest.
            g_requested.store(true);
            Wake();
            Sleep(kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool StopRequest::Install(std::string* error) {
    if (g_event.load() == nullptr) {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            *error = "cannot create the stop event: " + SystemErrorText(GetLastError());
            return false;
        }
        g_event.store(event);
    }
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        *error = "cannot install the console control handler: " + SystemErrorText(GetLastError());
        return false;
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
    HANDLE event = g_event.load();
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (event != nullptr) {
        WaitForSingleObject(event, limit);
    } else {
        Sleep(limit);  // not installed: nothing can wake the wait but its end
    }
    return Requested();
}

int StopRequest::WaitReadable(SocketHandle socket, int timeoutMs) {
    WakeSignal* wake = g_wake.load();
    if (wake == nullptr) {
        WakeSignal* made = new WakeSignal();
        if (g_wake.compare_exchange_strong(wake, made)) {
            wake = made;
        } else {
            delete made;
        }
    }
    // A request made before the signal existed woke nobody: look at the flag first.
    if (Requested()) {
        return Stopped | (Platform::WaitReadable(socket, 0) > 0 ? Readable : 0);
    }
    const int result = wake->WaitReadable(socket, timeoutMs);
    if (result < 0) {
        return -1;
    }
    int ready = (result & WakeSignal::Readable) != 0 ? Readable : 0;
    if (Requested()) {
        ready |= Stopped;
    }
    return ready;
}

}  // namespace Quibs::Platform
