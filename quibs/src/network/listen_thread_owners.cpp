#include "network/listen_thread_owners.h"

#include <map>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace Quibs::Network {

namespace {

struct Owners {
    // Guards map.
    Platform::Mutex mutex;
    std::map<const Server::ListenThread*, Server*> map QUIBS_GUARDED_BY(mutex);
};

// Made on first use and never destroyed, so that a server destroyed during the process's exit
// still finds it.
Owners& TheOwners() {
    static Owners* owners = new Owners;
    return *owners;
}

}  // namespace

void ListenThreadOwners::Enter(const Server::ListenThread* thread, Server* server) {
    Owners& owners = TheOwners();
    Platform::MutexLock hold(&owners.mutex);
    owners.map[thread] = server;
}

void ListenThreadOwners::Remove(const Server::ListenThread* thread) {
    Owners& owners = TheOwners();
    Platform::MutexLock hold(&owners.mutex);
    owners.map.erase(thread);
}

Server* ListenThreadOwners::Find(const Server::ListenThread* thread) {
    Owners& owners = TheOwners();
    Platform::MutexLock hold(&owners.mutex);
    auto found = owners.map.find(thread);
    return found != owners.map.end() ? found->second : nullptr;
}

}  // namespace Quibs::Network
