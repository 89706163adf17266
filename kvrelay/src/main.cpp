// The relay's entry point: banner, address announcement, the relay connection with its server
// on the dashboard port, and the telemetry reader, whose loop then runs until the process is
// ended (console closed, Ctrl+C). Arguments are not read; there is no configuration.

#include <memory>
#include <string>
#include <vector>

#include "console_output.h"
#include "console_writer.h"
#include "ets2_plugin_reader.h"
#include "io/log_message.h"
#include "kvrelay_version.h"
#include "network/network.h"
#include "network/server.h"
#include "platform/console.h"
#include "tcp_ip.h"
#include "text/wide_string.h"

namespace {

// The port that dashboards connect to, and how many may be connected at once.
constexpr int32_t kRelayPort = 35000;
constexpr uint32_t kMaxClients = 8;

// The computer's LAN address as 8-bit text (the low byte of each unit); empty when none.
std::string LocalAddressText() {
    const Quibs::WideString address = Quibs::Network::LocalIPAddress();
    const int32_t needed = address.ToNarrow(nullptr);
    std::vector<char> narrow(static_cast<size_t>(needed > 0 ? needed : 1));
    address.ToNarrow(narrow.data());
    return std::string(narrow.data());
}

}  // namespace

int main() {
    // A fresh screen on a terminal, and the cursor shown again however the relay is ended.
    Quibs::Platform::Console::PrepareTerminal();
    // From here on the console is written by its own thread: a console that takes nothing
    // (paused, or a reader that stopped reading) must never hold up the frames.
    ProcessConsole().Start();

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
                  address.c_str(), kRelayPort);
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
    relay->Run(*reader);

    PrintLine("Exiting");
    relay.reset();
    ProcessConsole().Stop();  // what is pending is written, within a bound
    return 0;
}
