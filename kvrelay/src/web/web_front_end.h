#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/snapshot_slot.h"

class IPollListener;
class SnapshotPublisher;
class WebAnnouncement;
class WebServer;

// The web front end as the relay runs it (kvrelay --web): the page served on a thread of its own
// (web_server.h), which reads only what the telemetry reader's polls publish in a snapshot slot;
// the page announced on the local network by name for as long as it is served
// (web_announcement.h); and the screen's lines that say where to open it, with the QR code of its
// address for a phone on a terminal.
//
// Thread rule: construction, every method and the destructor on the main thread.
class WebFrontEnd {
public:
    // webPort: the page's port. dashboardPort: the dashboards' one, which /api/status shows.
    // phoneAddress: the address a phone is given (ComputerAddresses::phone), empty when the
    // computer has none; the page's LAN address and its QR code are made of it.
    WebFrontEnd(int32_t webPort, int32_t dashboardPort, std::string phoneAddress);
    // Stop, then the rest.
    ~WebFrontEnd();
    WebFrontEnd(const WebFrontEnd&) = delete;
    WebFrontEnd& operator=(const WebFrontEnd&) = delete;

    // Opens the page's port and shows "Web dashboard: open URL in a browser.", then announces the
    // page and shows the name the responder confirms within WebAnnouncement::LocalNameWaitMs; or
    // shows why the page cannot be served. The server answers the name the responder holds, and
    // the screen follows it. Called once, and only after the dashboards' port is open, so that
    // the page can never take that port from them. True when the page is served.
    bool Start();

    // Where the page is served and standard output is a terminal: the QR code of the page's LAN
    // address, drawn above the status area where the window has room for it, else one line that
    // says where to see the page instead. Nothing otherwise (a service's log, a pipe).
    void ShowCode() const;

    // The listener for the telemetry reader's polls that publishes the relay's figures to the
    // page: dashboards (their addresses, in the order they connected) and framesSent are read at
    // each poll. Owned by the front end; the reader must drop it before the front end goes. Made
    // once, only where the page is served.
    IPollListener* Publisher(std::function<std::vector<std::string>()> dashboards, std::function<int32_t()> framesSent);

    // Takes the page off the network, then stops serving it. Idempotent.
    void Stop();

private:
    const int32_t webPort_;
    const int32_t dashboardPort_;
    const std::string phoneAddress_;
    const std::string lanUrl_;  // the page's address for a phone; empty without phoneAddress_
    SnapshotSlot snapshots_;
    std::unique_ptr<WebServer> server_;
    // After the server: it tells the server the name it holds, and goes before it.
    std::unique_ptr<WebAnnouncement> announcement_;
    std::unique_ptr<SnapshotPublisher> publisher_;
};
