#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// One TCP connection to a relay, from kvmon's side: it only receives. Connect tries every
// address the host name resolves to, each for at most the given time. Destroying the link
// closes the connection. One owner; not thread-safe.
class RelayLink {
public:
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Null with the reason ("Connection refused", a name that does not resolve) in *error.
    static std::unique_ptr<RelayLink> Connect(const std::string& host, uint16_t port,
                                              std::chrono::milliseconds timeout, std::string* error);

    // The connected socket, for poll().
    int fd() const { return fd_; }

    // Reads what has arrived, up to size bytes. Returns the count, 0 when the relay closed the
    // connection, or -1 with the reason in *error. Waits for data when none has arrived.
    ssize_t Receive(uint8_t* buffer, size_t size, std::string* error);

private:
    explicit RelayLink(int fd) : fd_(fd) {}

    const int fd_;
};
