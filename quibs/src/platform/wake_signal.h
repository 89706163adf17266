#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace Quibs::Platform {

// A wake-up for a thread that waits for a socket to become readable: another thread calls
// Signal, and the waiter's WaitReadable returns at once instead of at its timeout. It lets a
// connection's thread sleep until there is something to do (bytes from the peer, bytes queued
// for sending, a stop request) instead of waking every few milliseconds to look.
//
// Signals do not queue up: any number of Signal calls before a wait make that one wait return,
// and the wait that reports Woken consumes them all.
//
// Thread rule: Signal from any thread; WaitReadable from one thread at a time (the owner's).
// Failure: when the system cannot make the signal (Valid() false), Signal does nothing and
// WaitReadable waits for the socket alone, so a caller that also bounds its wait still works.
class WakeSignal {
public:
    // Bits of WaitReadable's result.
    static constexpr int Readable = 1;  // the socket is readable (or has an error or hang-up)
    static constexpr int Woken = 2;     // Signal was called since the last wait that saw it

    WakeSignal();
    ~WakeSignal();

    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    bool Valid() const { return handle_ != -1; }

    // Makes the current or next WaitReadable return with Woken. Any thread.
    void Signal();

    // Waits at most timeoutMs milliseconds (negative: without bound) until the socket is readable
    // or the signal is given. Returns 0 when the time ran out, a combination of Readable and
    // Woken, or -1 on failure (reason in LastSocketError(); an interrupted wait is a failure
    // that IsInterrupted() recognises).
    int WaitReadable(SocketHandle socket, int timeoutMs);

private:
    // The system object that carries the signal (an eventfd on POSIX); -1 when none.
    std::intptr_t handle_;
};

}  // namespace Quibs::Platform
