#pragma once

#include "network/server.h"

namespace Quibs::Network {

// The process-wide map from each listen thread to the server that owns it. A server enters its
// listen thread before starting it and removes the entry before deleting the thread; the thread
// looks its server up here before every use.
//
// Thread rule: any thread. Each operation holds the map's own mutex for the look-up, insertion or
// removal itself and calls nothing while holding it; a server may call these while it holds its
// client-map mutex or not.
class ListenThreadOwners {
public:
    static void Enter(const Server::ListenThread* thread, Server* server);
    static void Remove(const Server::ListenThread* thread);
    // The owner of thread, or null when it has none (any more).
    static Server* Find(const Server::ListenThread* thread);
};

}  // namespace Quibs::Network
