#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"

// One TCP connection to a relay, from kvmon's side: it only receives. Connect resolves the host
// name to its IPv4 address (the relay listens on IPv4) and tries it for at most the given time.
// Destroying the link closes the connection. One owner; not thread-safe. Sockets must have been
// started (Quibs::Platform::StartSockets) before Connect.
class RelayLink {
public:
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Null with the reason ("Connection refused", a name that does not resolve) in *error.
    static std::unique_ptr<RelayLink> Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                                              std::string* error);

    // The connected socket, for waits.
    Quibs::Platform::SocketHandle socket() const { return socket_; }

    // Reads what has arrived, up to size bytes. Returns the count, 0 when the relay closed the
    // connection, or -1 with the reason in *error. Waits for data when none has arrived.
    int Receive(uint8_t* buffer, size_t size, std::string* error);

private:
    explicit RelayLink(Quibs::Platform::SocketHandle socket) : socket_(socket) {}

    const Quibs::Platform::SocketHandle socket_;
};
