#include "network/network.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/mutex.h"

namespace Quibs::Network {

namespace {

struct StartupState {
    Platform::Mutex mutex;  // guards count, and makes each Startup and Cleanup whole
    int32_t count QUIBS_GUARDED_BY(mutex) = 0;
};

// Built on first use, so that no constructor runs before main.
StartupState& State() {
    static StartupState state;
    return state;
}

// The TLS library's set-up, in the order it wants. Results are not examined: a failure shows as
// a failing TLS call later, where it is reported.
void InitialiseTls() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ENGINE_ALL_BUILTIN, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
}

}  // namespace

void Startup() {
    StartupState& state = State();
    Platform::MutexLock lock(&state.mutex);
    if (state.count != 0) {
        ++state.count;
        return;
    }
    // POSIX sockets need no start-up of their own; the TLS library does.
    InitialiseTls();
    state.count = 1;
}

void Cleanup() {
    StartupState& state = State();
    Platform::MutexLock lock(&state.mutex);
    --state.count;
    if (state.count <= 0) {
        // The last reference: nothing to shut down on POSIX, and the TLS library stays
        // initialised (it cannot be initialised twice in one process).
        state.count = 0;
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
        const unsigned long code = ERR_get_error();
        if (code == 0) {
            return text;
        }
        // A buffer of our own: the library's shared one would be overwritten by other threads.
        char message[256] = {};
        ERR_error_string_n(code, message, sizeof(message));
        if (message[0] == '\0') {
            return text;
        }
        text.Append(WideString(u". OpenSSL: "));
        WideString part;
        part.AssignUtf8(message);
        text.Append(part);
    }
}

}  // namespace Quibs::Network
