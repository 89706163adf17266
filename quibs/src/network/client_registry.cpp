/*
 * Keeps one process-wide list of client addresses paired with serial numbers, so other code can
 * ask whether a client still exists without touching the client itself. The four operations fetch
 * the same heap-allocated registry and hold its mutex for their whole body. Lookups are linear
 * scans of the vector.
 */
#include "network/client_registry.h"

#include <algorithm>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace Quibs::Network {

namespace {

struct Entry {
    const Client* client;
    uint64_t serial;
};

struct Registry {
    // Guards entries.
    Platform::Mutex mutex;
    std::vector<Entry> entries QUIBS_GUARDED_BY(mutex);
};

// Made on first use and never destroyed, so that a client destroyed during the process's exit
// still finds it.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

void ClientRegistry::Add(const Client* client, uint64_t serial) {
    Registry& registry = TheRegistry();
    Platform::MutexLock hold(&registry.mutex);
    registry.entries.push_back(Entry{client, serial});
}

void ClientRegistry::Remove(const Client* client) {
    Registry& registry = TheRegistry();
    Platform::MutexLock hold(&registry.mutex);
    // The address alone is enough here, because two live clients cannot share one. A client that
    // is not listed leaves the vector unchanged.
    auto found = std::find_if(registry.entries.begin(), registry.entries.end(),
                              [client](const Entry& entry) { return entry.client == client; });
    if (found != registry.entries.end()) {
        registry.entries.erase(found);
    }
}

bool ClientRegistry::Contains(const Client* client, uint64_t serial) {
    Registry& registry = TheRegistry();
    Platform::MutexLock hold(&registry.mutex);
    // The pointer is only compared, never dereferenced, so asking about a client already deleted
    // is allowed.
    return std::any_of(registry.entries.begin(), registry.entries.end(),
                       [&](const Entry& entry) { return entry.client == client && entry.serial == serial; });
}

int32_t ClientRegistry::Count() {
    Registry& registry = TheRegistry();
    Platform::MutexLock hold(&registry.mutex);
    return static_cast<int32_t>(registry.entries.size());
}

}  // namespace Quibs::Network
