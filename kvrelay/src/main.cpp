// The relay's entry point: the command line (RelayOptions), then banner, address announcement,
// the relay connection with its server on the dashboard port, and the telemetry reader, whose
// loop then runs until the process is ended (console closed, Ctrl+C). --help, --version and a
// wrong command line are answered before anything is opened: no screen clearing, no log line,
// no port, no block. With --web the relay also serves its web front end (web/web_server.h) on a
// thread of its own, fed from the loop through a snapshot slot.

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "addresses_line.h"
#include "console_output.h"
#include "ets2_plugin_reader.h"
#include "io/log_message.h"
#include "kvrelay_version.h"
#include "network/network.h"
#include "network/server.h"
#include "platform/console.h"
#include "platform/net_adapters.h"
#include "relay_options.h"
#include "tcp_ip.h"
#include "text/wide_string.h"
#include "web/snapshot_publisher.h"
#include "web/snapshot_slot.h"
#include "web/web_server.h"

namespace {

// How many dashboards may be connected at once.
constexpr uint32_t kMaxClients = 8;

// The computer's LAN address as 8-bit text (the low byte of each unit); empty when none.
std::string LocalAddressText() {
    const Quibs::WideString address = Quibs::Network::LocalIPAddress();
    const int32_t needed = address.ToNarrow(nullptr);
    std::vector<char> narrow(static_cast<size_t>(needed > 0 ? needed : 1));
    address.ToNarrow(narrow.data());
    return std::string(narrow.data());
}

// Every usable address of the computer, when the announcement alone may not be enough; empty
// when the line would add nothing or the adapters cannot be listed.
std::string AddressesLineText(const std::string& announced) {
    std::vector<Quibs::Platform::NetAdapter> adapters;
    if (Quibs::Platform::ListNetAdapters(&adapters) != 0) {
        return std::string();
    }
    return AddressesLine(adapters, announced);
}

}  // namespace

int main(int argc, char** argv) {
    const RelayOptions options = RelayOptions::Parse(
        std::span<const char* const>(argv + 1, argc > 1 ? static_cast<size_t>(argc - 1) : 0));
    switch (options.action) {
        case RelayOptions::Action::ShowHelp:
            std::fputs(RelayOptions::HelpText().c_str(), stdout);
            return RelayOptions::ExitOk;
        case RelayOptions::Action::ShowVersion:
            std::fputs(RelayOptions::VersionText().c_str(), stdout);
            return RelayOptions::ExitOk;
        case RelayOptions::Action::UsageError:
            std::fputs(RelayOptions::UsageText(options.error).c_str(), stderr);
            return RelayOptions::ExitUsage;
        case RelayOptions::Action::Run:
            break;
    }

    // A fresh screen on a terminal, and the cursor shown again however the relay is ended.
    Quibs::Platform::Console::PrepareTerminal();

    Quibs::LogMessage(Quibs::LogLevel::Info, "src\\main", __LINE__,
                      Quibs::WideString(u"KVRELAY command line utility\n"));

    PrintLine("KVRELAY command line utility. Version: " KVRELAY_VERSION "\n");
    PrintLine("Copyright (C) The kvrelay developers. All rights reserved.\n");
    PrintLine("To run Kavira locally on same computer with ETS2, Set the loopback exempt to Kavira.");
    PrintLine(
        "Open new command prompt as Adminstrator and run: CheckNetIsolation.exe LoopbackExempt -is "
        "-n=Lumeq.Kavira_h5w8nq3cm7vye");

    {
        const std::string address = LocalAddressText();
        PrintLine("KV RELAY on IP %s, port: %d. Set these values to Kavira connection settings.",
                  address.c_str(), options.port);
        if (options.web) {
            PrintLine("Web dashboard: open http://%s:%d/ in a browser.",
                      address.empty() ? "localhost" : address.c_str(), options.webPort);
        }
        const std::string addresses = AddressesLineText(address);
        if (!addresses.empty()) {
            PrintLine("%s", addresses.c_str());
        }
    }

    // The web front end reads only what the loop publishes in the slot; it runs on its own thread.
    SnapshotSlot snapshots;
    std::unique_ptr<WebServer> webServer;
    if (options.web) {
        webServer = std::make_unique<WebServer>(
            snapshots, WebServer::Options{options.webPort, options.port, KVRELAY_VERSION});
        std::string error;
        if (!webServer->Start(&error)) {
            PrintLine("Could not serve the web dashboard on port %d: %s.", options.webPort, error.c_str());
            webServer.reset();
        }
    }

    auto relay = std::make_unique<TcpIp>();
    relay->EmptyReceiveBuffer();

    // A port that cannot be opened does not stop the relay: the listen thread gives up, the
    // loop runs on without clients and tells the user once (TcpIp::Run).
    Quibs::Network::Server* server = relay->GetServer();
    server->Start(Quibs::Network::SendMode::Direct, options.port, kMaxClients);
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
