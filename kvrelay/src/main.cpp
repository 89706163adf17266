// The relay's entry point: banner, address announcement, the relay connection with its server
// on the dashboard port, and the telemetry reader, whose loop then runs until the process is
// ended (console closed, Ctrl+C). There is no configuration; the one option, --web [PORT], also
// serves the browser dashboard and the JSON API (web/web_server.h). Other arguments are ignored.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console_output.h"
#include "dashboard_frame.h"
#include "ets2_plugin_reader.h"
#include "io/log_message.h"
#include "network/network.h"
#include "network/server.h"
#include "platform/console.h"
#include "tcp_ip.h"
#include "text/wide_string.h"
#include "web/snapshot_publisher.h"
#include "web/snapshot_slot.h"
#include "web/web_server.h"

namespace {

// The port that dashboards connect to, and how many may be connected at once.
constexpr int32_t kRelayPort = DashboardFrame::Port;
constexpr uint32_t kMaxClients = 8;

// The computer's LAN address as 8-bit text (the low byte of each unit); empty when none.
std::string LocalAddressText() {
    const Quibs::WideString address = Quibs::Network::LocalIPAddress();
    const int32_t needed = address.ToNarrow(nullptr);
    std::vector<char> narrow(static_cast<size_t>(needed > 0 ? needed : 1));
    address.ToNarrow(narrow.data());
    return std::string(narrow.data());
}

// The --web option: absent, or the port to serve the web front end on. "--web" alone takes the
// default port; "--web PORT" another. Any other argument is ignored, as the relay always did.
struct WebOption {
    bool wanted = false;
    int32_t port = WebServer::DefaultPort;
    bool valid = true;  // false: PORT given but not a number from 1 to 65535
};

WebOption ParseWebOption(int argc, char** argv) {
    WebOption option;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--web")
            continue;
        option.wanted = true;
        if (i + 1 < argc && argv[i + 1][0] != '-') {
            const std::string text = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            option.valid = !text.empty() && *end == '\0' && port >= 1 && port <= 65535;
            option.port = option.valid ? static_cast<int32_t>(port) : 0;
        }
    }
    return option;
}

}  // namespace

int main(int argc, char** argv) {
    const WebOption web = ParseWebOption(argc, argv);
    if (!web.valid) {
        std::fprintf(stderr, "kvrelay: --web PORT needs a port number from 1 to 65535\n");
        return 2;
    }

    // A fresh screen on a terminal, and the cursor shown again however the relay is ended.
    Quibs::Platform::Console::PrepareTerminal();

    Quibs::LogMessage(Quibs::LogLevel::Info, "src\\main", __LINE__,
                      Quibs::WideString(u"KVRELAY command line utility\n"));

    PrintLine("KVRELAY command line utility. Version: 2.4.9\n");
    PrintLine("Copyright (C) The kvrelay developers. All rights reserved.\n");
    PrintLine("To run Kavira locally on same computer with ETS2, Set the loopback exempt to Kavira.");
    PrintLine(
        "Open new command prompt as Adminstrator and run: CheckNetIsolation.exe LoopbackExempt -is "
        "-n=Lumeq.Kavira_h5w8nq3cm7vye");

    {
        const std::string address = LocalAddressText();
        PrintLine("KV RELAY on IP %s, port: %d. Set these values to Kavira connection settings.",
                  address.c_str(), kRelayPort);
        if (web.wanted) {
            PrintLine("Web dashboard: open http://%s:%d/ in a browser.",
                      address.empty() ? "localhost" : address.c_str(), web.port);
        }
    }

    // The web front end reads only what the loop publishes in the slot; it runs on its own thread.
    SnapshotSlot snapshots;
    std::unique_ptr<WebServer> webServer;
    if (web.wanted) {
        webServer = std::make_unique<WebServer>(
            snapshots, WebServer::Options{web.port, kRelayPort, std::string(KVRELAY_VERSION)});
        std::string error;
        if (!webServer->Start(&error)) {
            PrintLine("Could not serve the web dashboard on port %d: %s.", web.port, error.c_str());
            webServer.reset();
        }
    }

    auto relay = std::make_unique<TcpIp>();
    relay->EmptyReceiveBuffer();

    // A port that cannot be opened does not stop the relay: the listen thread gives up, the
    // loop runs on without clients and tells the user once (TcpIp::Run).
    Quibs::Network::Server* server = relay->GetServer();
    server->Start(Quibs::Network::SendMode::Direct, kRelayPort, kMaxClients);
    if (!server->Observers().Contains(relay.get())) {
        server->Observers().Add(relay.get());
    }

    // Lives until the process ends; it only goes after the relay connection it sends to.
    auto reader = std::make_unique<ETS2PluginReader>(relay.get());
    std::unique_ptr<SnapshotPublisher> publisher;
    if (webServer != nullptr) {
        publisher = std::make_unique<SnapshotPublisher>(
            snapshots, [server] { return server->ClientCount(); },
            [reader = reader.get()] { return reader->FramesSent(); });
        reader->SetPollListener(publisher.get());
        relay->SetPollWithoutClients(true);  // browsers watch the block without any dashboard
    }
    relay->Run(*reader);

    reader->SetPollListener(nullptr);
    webServer.reset();
    PrintLine("Exiting");
    relay.reset();
    return 0;
}
