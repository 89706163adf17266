#pragma once

#include <cstdint>

#include "network/client.h"
#include "network/connection_types.h"

namespace Quibs::Network {

// What a client reports to the objects that watch it. Observers are not owned by the client.
// The TCP server implements it for every client it creates.
class Client::IObserver {
public:
    // Main thread, from Update: the state differs from the one last reported. The observer may
    // delete the client here; the remaining observers are then not called.
    virtual void OnStateChanged(Client* client, ConnectionState state) = 0;

    // The thread that changed the state, at the moment of the change: the worker, or the sending
    // thread when a stalled Direct send ends the connection. Sees every change. Does nothing by
    // default.
    virtual void OnWorkerStateChanged(Client* client, ConnectionState state);

    // Main thread, from Update: bytes that no observer consumed on the worker thread, with the
    // client's receive mutex held (so the observer must not delete the client here). The bytes
    // are valid during the call only.
    virtual void OnDataReceived(Client* client, const uint8_t* bytes, int count) = 0;

    // Worker thread, as bytes arrive (at most 16384 per call, valid during the call only).
    // Returns true when the observer consumed them, so they are not kept for OnDataReceived.
    // Returns false by default.
    virtual bool OnWorkerData(Client* client, const uint8_t* bytes, int count);

    // Main thread, from Update, once per interval (Client::IntervalMs). The observer may delete
    // the client here. Does nothing by default.
    virtual void OnInterval(Client* client);

protected:
    ~IObserver() = default;
};

}  // namespace Quibs::Network
