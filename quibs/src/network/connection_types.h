#pragma once

#include <cstdint>

// The values that describe one network connection of the engine: its state, its transport and
// how its sends are written. All three are 32-bit values; states are passed to observers as they
// are and keep their numbers.

namespace Quibs::Network {

enum class ConnectionState : int32_t {
    Idle = 0,           // not in use
    Disconnected = 1,   // the worker ended a connection that was open or being closed
    Connecting = 2,     // the worker is connecting
    Disconnecting = 3,  // the client is being destroyed; the worker is told to stop
    Connected = 4,      // open; bytes flow
    ClosedByPeer = 5,   // the peer closed the connection (a read returned 0 bytes)
    Failed = 6,         // a socket, resolve, connect, handshake, read or send error ended it
};

// Whether a connection in this state has ended (the worker is gone or about to go).
constexpr bool IsEndState(ConnectionState state) {
    return state == ConnectionState::Disconnected || state == ConnectionState::ClosedByPeer ||
           state == ConnectionState::Failed;
}

// How a connection that has ended came to its end, for reports to people (the log, the console):
// its end state, told apart further where the state alone does not say why.
enum class ConnectionEnd : int32_t {
    None = 0,          // not ended (yet)
    Stopped = 1,       // Disconnected: this side stopped the worker while the connection was open
    ClosedByPeer = 2,  // ClosedByPeer: the peer closed the connection
    Failed = 3,        // Failed: a socket, resolve, connect, handshake or read error
    Stalled = 4,       // Failed: the peer stopped taking bytes and a send waited too long
};

enum class Transport : int32_t {
    Tcp = 0,
    Udp = 1,
    Bluetooth = 2,  // RFCOMM
    Tls = 3,        // TCP with a TLS client connection
};

enum class SendMode : int32_t {
    Direct = 0,  // Send writes on the calling thread
    Queued = 1,  // Send appends to the worker's queue; the worker writes
};

}  // namespace Quibs::Network
