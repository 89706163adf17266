#pragma once

#include <cstdint>
#include <vector>

#include "network/client.h"
#include "network/client_worker_thread.h"
#include "network/connection_types.h"

namespace Quibs::Network {

// One block of bytes written to several connections at once, on the calling thread, within one
// wait for the peers that do not take it. Every connection is written to first, as far as it
// takes bytes without waiting. Then only the connections with bytes left are served, each as
// soon as its socket has room, until the pass's deadline; those that still have bytes left then
// are ended together as stalled (Failed, socket shut down, ConnectionEnd::Stalled), exactly as a
// single connection whose peer stopped taking bytes. Peers that stopped reading therefore hold
// the sending thread for one wait together, not one wait each, and a connection never gets part
// of the block followed by other bytes: it takes the whole block or its connection ends.
//
// The deadline: each connection's stall budget (SendStallBudget, kept by its worker across
// sends) tells how long it may still wait once it is blocked; the pass lasts until the latest
// of these, but never past Client::WorkerThread::SendStallLimitMs from the pass's start: one
// pass waits one budget at most, however often a slow receiver moves on and blocks again. A connection whose
// budget ran out earlier is still served until then: the others are waited for anyway.
//
// Use: Add the receivers, then Run once. A pass is made and run by one thread (the main thread
// for a server's broadcast, under the server's mutex; a worker for its own queued bytes); the
// bytes must stay valid until Run returns. Each write holds the connection's socket lock for
// that write only, so a worker may end its connection during the pass; the pass then writes
// nothing more to it.
class SendPass {
public:
    SendPass(const uint8_t* bytes, int count) : bytes_(bytes), count_(count) {}

    SendPass(const SendPass&) = delete;
    SendPass& operator=(const SendPass&) = delete;

    // Adds client as a receiver when it takes a Direct send now: Direct send mode, Connected and
    // a usable worker. False, and nothing added, otherwise: Client::Send then decides what the
    // client takes (a Queued client queues the bytes, others take nothing).
    bool Add(Client& client);
    // Adds a connection by its worker, whatever the send mode (a worker sending its queue).
    void Add(Client::WorkerThread& worker, Transport transport);

    // Writes the bytes to every receiver as described above and returns the bytes they took, in
    // all; each receiver's count is also added to its client's bytesSent. 0 for missing bytes or
    // a count of 0 or less. Once per pass.
    int Run();

private:
    using PassWrite = Client::WorkerThread::PassWrite;

    struct Receiver {
        Client::WorkerThread* worker = nullptr;
        Transport transport = Transport::Tcp;
        int sent = 0;
        PassWrite state = PassWrite::Blocked;  // until its first write
    };

    // Writes what receiver takes at now; a blocked one may move the deadline on.
    void Serve(Receiver& receiver, int64_t now);

    const uint8_t* const bytes_;
    const int count_;
    std::vector<Receiver> receivers_;
    int64_t deadline_ = 0;  // steady-clock ms; the latest a blocked receiver's budget allows
    int64_t cap_ = 0;       // steady-clock ms; the pass's start plus one whole budget
};

}  // namespace Quibs::Network
