#include "network/network.h"

#include "network/tls_stream.h"
#include "platform/mutex.h"
#include "platform/socket.h"

namespace Quibs::Network {

namespace {

struct StartupState {
    Platform::Mutex mutex;  // guards count, and makes each Startup and Cleanup whole
    int32_t count QUIBS_GUARDED_BY(mutex) = 0;
    // Whether the socket library's start-up succeeded and awaits its clean-up, so that every
    // StopSockets matches one successful StartSockets.
    bool socketsStarted QUIBS_GUARDED_BY(mutex) = false;
};

// Built on first use, so that no constructor runs before main.
StartupState& State() {
    static StartupState state;
    return state;
}

}  // namespace

void Startup() {
    StartupState& state = State();
    Platform::MutexLock lock(&state.mutex);
    if (state.count != 0) {
        ++state.count;
        return;
    }
    // The socket library (Winsock on Windows, nothing on POSIX) and the TLS library. A failed
    // socket start-up is not detected here: later socket calls fail and are reported where they
    // happen.
    state.socketsStarted = Platform::StartSockets();
    InitialiseTlsLibrary();
    state.count = 1;
}

void Cleanup() {
    StartupState& state = State();
    Platform::MutexLock lock(&state.mutex);
    --state.count;
    if (state.count <= 0) {
        // The last reference: the socket library is cleaned up (nothing to do on POSIX), and
        // the TLS library stays initialised (it cannot be initialised twice in one process).
        state.count = 0;
        if (state.socketsStarted) {
            Platform::StopSockets();
            state.socketsStarted = false;
        }
    }
}

int32_t StartupCount() {
    StartupState& state = State();
    Platform::MutexLock lock(&state.mutex);
    return state.count;
}

WideString ErrorText() {
    WideString text;
    for (;;) {
        const std::string message = TakeTlsErrorText();
        if (message.empty()) {
            return text;
        }
        text.Append(WideString(u". OpenSSL: "));
        WideString part;
        part.AssignUtf8(message.c_str());
        text.Append(part);
    }
}

}  // namespace Quibs::Network
