#pragma once

#include <cstdint>

class IConnection;

// The protocol side of the relay, driven by a connection's Run loop (IConnection::Run).
//
// Thread rule: every operation is called on the thread that runs the connection's loop, the
// main thread.
class IParser {
public:
    // The connection is where the parser sends; it is not owned and must outlive the parser.
    explicit IParser(IConnection* connection) : connection_(connection) {}
    virtual ~IParser() = default;
    IParser(const IParser&) = delete;
    IParser& operator=(const IParser&) = delete;

    // Called once by Run before its first pass.
    virtual void Begin() = 0;

    // All bytes that arrived from any client since the previous pass, as one block; never
    // called with length 0. Returning false ends Run.
    virtual bool Parse(const uint8_t* data, int32_t length) = 0;

    // Called once per pass while at least one client is connected.
    virtual void Poll() {}

    // Called when the connection announces a client that has just joined (after its connected
    // line). A parser that sends only what changed uses it to send its current state again, so
    // that the newcomer does not wait for the next change. Does nothing by default.
    virtual void OnClientAnnounced() {}

    // Called when the last client has left. A parser that shows figures of its sends (which it
    // updates only while it is polled, that is while clients are connected) brings them up to
    // date here. Does nothing by default.
    virtual void OnLastClientGone() {}

protected:
    IConnection* connection() const { return connection_; }

private:
    IConnection* const connection_;
};
