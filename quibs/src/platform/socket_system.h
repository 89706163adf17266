#pragma once

#include "platform/socket.h"

// What the two halves of the socket seam give each other: socket.cpp holds the calls that read
// the same on every system (the Berkeley calls both systems offer), socket_<system>.cpp the rest,
// and each needs a few pieces of the other. Only the socket files include this header.

namespace Quibs::Platform::SocketSystem {

// Given by socket_<system>.cpp.

// The flags of every send: what keeps a send to a peer that went away from raising a signal.
extern const int kSendFlags;

// Makes "invalid argument" the calling thread's last socket error (LastSocketError()).
void SetInvalidArgument();

// The timings of the keepalive probes and the bound on unacknowledged data, all in seconds, on a
// socket whose keepalive is on: the first probe after `idle` without traffic, then one every
// `interval`; `count` unanswered probes, or data unacknowledged for `total`, end the connection.
// False when the system refused any part; the parts it took stay in force.
bool SetProbeTimings(SocketHandle socket, int idle, int interval, int count, int total);

// Given by socket.cpp.

// setsockopt with an int value; false when the system refuses.
bool SetIntOption(SocketHandle socket, int level, int option, int value);

// The endpoint of an address and port as the system's address structures hold them (network
// byte order).
IPv4Endpoint EndpointFromNetworkOrder(uint32_t address, uint16_t port);

}  // namespace Quibs::Platform::SocketSystem
