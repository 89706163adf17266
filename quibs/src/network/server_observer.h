#pragma once

#include <cstdint>

#include "network/client.h"
#include "network/server.h"
#include "text/wide_string.h"

namespace Quibs::Network {

// What a server reports to the objects that watch it. Observers are not owned by the server;
// lists of them are walked by index, re-reading the count at every step.
class Server::IObserver {
public:
    // Never raised in this system.
    virtual void OnServerStatus(Server* server, int32_t status) = 0;

    // A client's worker thread, as bytes arrive (at most 16384 per call, valid during the call
    // only). Runs concurrently for different clients: the observer guards its own state.
    virtual void OnClientData(Server* server, Client* client, const uint8_t* bytes, int count) = 0;

    // Never raised in this system. Does nothing by default.
    virtual void OnServerNotice(Server* server);

    // Main thread, at the application's event dispatch after the connection was accepted. Not
    // raised for a client whose end was processed before that.
    virtual void OnClientConnected(Server* server, Client* client) = 0;

    // Main thread, when the client's end is reported; the client is deleted right after. How the
    // connection ended is the client's End (and EndError); who it was, its PeerAddress.
    virtual void OnClientDisconnected(Server* server, Client* client) = 0;

    // Main thread, at the application's event dispatch after the server turned a connection away
    // (its socket is already closed). peer is the address of the one refused ("192.168.1.5:51234",
    // empty when unknown). Does nothing by default.
    virtual void OnClientRefused(Server* server, const WideString& peer, RefusalReason reason);

protected:
    ~IObserver() = default;
};

}  // namespace Quibs::Network
