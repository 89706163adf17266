// The relay's entry point: the command line (RelayOptions), then banner, address announcement,
// the relay connection with its server on the dashboard port, and the telemetry reader, whose
// loop then runs until a stop is requested (Ctrl+C, the system ending the process, the console
// closing); the connections are then closed in order and the process exits with status 0.
// --help, --version and a wrong command line are answered before anything is opened: no screen
// clearing, no log line, no port, no block. With --web the relay also serves its web front end
// (web/web_server.h) on a thread of its own, fed from the loop through a snapshot slot, and a
// terminal shows the QR code of its address for a phone to scan.
// --check runs the connection check (check/connection_check.h) instead, before anything of the
// relay: its lines on standard output, its status as the exit status. --install-plugin and
// --remove-plugin likewise put the game's plugin into the games or take it out
// (games/plugin_installer.h), and nothing of the relay starts.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "addresses/addresses_line.h"
#include "check/check_probes.h"
#include "check/connection_check.h"
#include "console/console_output.h"
#include "telemetry/dashboard_frame.h"
#include "console/console_writer.h"
#include "core/timing.h"
#include "relay/ets2_plugin_reader.h"
#include "telemetry/game_watch.h"
#include "games/game_search.h"
#include "games/plugin_installer.h"
#include "games/shipped_plugins.h"
#include "games/utf8_path.h"
#include "relay/idle_notice.h"
#include "io/log_message.h"
#include "kvrelay_version.h"
#include "network/network.h"
#include "network/server.h"
#include "addresses/phone_address.h"
#include "platform/console.h"
#include "platform/module_path.h"
#include "platform/net_adapters.h"
#include "platform/program_arguments.h"
#include "relay/relay_options.h"
#include "platform/standard_streams.h"
#include "platform/stop_request.h"
#include "relay/tcp_ip.h"
#include "text/narrow_text.h"
#include "text/wide_string.h"
#include "web/qr_code.h"
#include "web/qr_code_text.h"
#include "web/snapshot_publisher.h"
#include "web/snapshot_slot.h"
#include "web/web_announcement.h"
#include "web/web_server.h"

namespace {

// How many dashboards may be connected at once.
constexpr uint32_t kMaxClients = 8;

// The computer's LAN address as 8-bit text (the low byte of each unit); empty when none.
std::string LocalAddressText() { return Quibs::NarrowText(Quibs::Network::LocalIPAddress()); }

// The computer's adapters, listed once at the start for every line that names an address;
// nothing when they cannot be listed.
std::optional<std::vector<Quibs::Platform::NetAdapter>> ListAdapters() {
    std::vector<Quibs::Platform::NetAdapter> adapters;
    if (Quibs::Platform::ListNetAdapters(&adapters) != 0) return std::nullopt;
    return adapters;
}

// Rows the QR code leaves free below it: the status area's (the notice's rows the last), a line
// under the area (a dashboard coming or going) and the row the cursor then stands on.
constexpr int kRowsBelowCode = NoticeStatusRow + NoticeStatusRows + 2;

// On a terminal, the QR code of the web dashboard's LAN address, drawn above the status area
// where the window has room for it; elsewhere one line that says where to see it instead. Never
// without a terminal (a service's log, a pipe).
void ShowDashboardCode(const std::string& lanUrl, int32_t webPort) {
    if (lanUrl.empty() || !Quibs::Platform::Console::IsTerminal()) {
        return;
    }
    const std::string page = "http://localhost:" + std::to_string(webPort) + "/";
    const std::optional<QrCode> code = QrCode::Encode(lanUrl);
    if (code && Quibs::Platform::Console::EnableEscapeSequences() && Quibs::Platform::Console::EnableUtf8()) {
        ProcessConsole().Picture(QrCodeText(*code), kRowsBelowCode,
                                 "QR code: open " + page + " on this computer, or enlarge the window.");
    } else {
        PrintLine("QR code: open %s on this computer.", page.c_str());
    }
}

// Waits, within a bound, until the server's listen thread has opened its port or given up.
void WaitForListener(const Quibs::Network::Server& server) {
    constexpr uint32_t kBoundMs = 2000;
    const int64_t start = Quibs::NowMilliseconds();
    while (server.ListeningPort() == 0 && server.ListenError() == 0 && Quibs::NowMilliseconds() - start < kBoundMs) {
        Quibs::SleepMilliseconds(1);
    }
}

// --install-plugin and --remove-plugin: the games of this computer (or the folders named), and for
// installing the plugin files that came with this program.
int RunPluginInstaller(const RelayOptions& options) {
    // Its lines name folders, which may be beyond ASCII: a Windows console is switched to UTF-8.
    Quibs::Platform::Console::EnableUtf8();
    const GameSearch::Result games = GameSearch::OnThisComputer(options.gameDirs);
    PluginInstaller::Outcome outcome;
    if (options.action == RelayOptions::Action::InstallPlugin) {
        const std::string program = Quibs::Platform::ModuleFileName();
        const ShippedPlugins shipped =
            ShippedPlugins::Find(IsUtf8(program) ? PathFromUtf8(program) : std::filesystem::path(), KVRELAY_VERSION);
        outcome = PluginInstaller::Install(shipped, games);
    } else {
        outcome = PluginInstaller::Remove(games);
    }
    std::fputs(outcome.report.c_str(), stdout);
    std::fflush(stdout);
    return outcome.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 on every system: --game-dir names folders.
    const std::vector<std::string> arguments = Quibs::Platform::ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    RelayOptions options = RelayOptions::Parse(pointers);
    if (options.action == RelayOptions::Action::Run && !options.optionsFile.empty()) {
        // The user service's options: what was taken, on standard error (the journal).
        const OptionsFile::Result file = OptionsFile::Read(options.optionsFile);
        options = RelayOptions::WithOptionsFile(pointers, file);
        if (file.found && file.error.empty() && options.action == RelayOptions::Action::Run) {
            std::string taken;
            for (const std::string& option : file.options) taken += " " + option;
            std::fprintf(stderr, "kvrelay: options from %s:%s\n", options.optionsFile.c_str(),
                         taken.empty() ? " none" : taken.c_str());
            for (const std::string& note : file.notes) std::fprintf(stderr, "kvrelay: %s\n", note.c_str());
        }
    }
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
        case RelayOptions::Action::Check: {
            // Its lines hold a dash beyond ASCII: a Windows console is switched to show UTF-8.
            Quibs::Platform::Console::EnableUtf8();
            const ConnectionCheck check(GatherCheckFacts(
                options.port, options.web ? std::optional<int32_t>(options.webPort) : std::nullopt, options.gameDirs));
            std::fputs(check.Report().c_str(), stdout);
            std::fflush(stdout);
            return check.ExitStatus();
        }
        case RelayOptions::Action::InstallPlugin:
        case RelayOptions::Action::RemovePlugin:
            return RunPluginInstaller(options);
        case RelayOptions::Action::Run:
            break;
    }
    // First, before anything is opened: no socket or block may land on a closed standard stream,
    // and a console that has gone away must not end the relay.
    const bool streamsSecured = Quibs::Platform::StandardStreams::Secure();

    // Ctrl+C, SIGTERM and the console closing end the loop instead of the process. Installed
    // before the terminal is prepared, so that the console's own show-the-cursor handlers leave
    // these signals to it; the cursor comes back at the orderly exit.
    std::string stopError;
    const bool stopInstalled = Quibs::Platform::StopRequest::Install(&stopError);

    // A fresh screen on a terminal, and the cursor shown again however the relay is ended.
    Quibs::Platform::Console::PrepareTerminal();
    // From here on the console is written by its own thread: a console that takes nothing
    // (paused, or a reader that stopped reading) must never hold up the frames.
    ProcessConsole().Start();

    Quibs::LogMessage(Quibs::LogLevel::Info, "src\\main", __LINE__,
                      Quibs::WideString(u"KVRELAY command line utility\n"));
    if (!streamsSecured) {
        QUIBS_LOG(Quibs::LogLevel::Warning, u"the standard streams could not all be secured");
    }
    if (!stopInstalled) {
        QUIBS_LOG(Quibs::LogLevel::Warning, u"no stop request: %s", Quibs::WideString().AssignUtf8(stopError.c_str()));
    }

    PrintLine("KVRELAY command line utility. Version: " KVRELAY_VERSION "\n");
    PrintLine("Copyright (C) The kvrelay developers. All rights reserved.\n");
    PrintLine("To run Kavira locally on same computer with ETS2, Set the loopback exempt to Kavira.");
    PrintLine(
        "Open new command prompt as Adminstrator and run: CheckNetIsolation.exe LoopbackExempt -is "
        "-n=Lumeq.Kavira_h5w8nq3cm7vye");

    const std::string address = LocalAddressText();
    PrintLine("KV RELAY on IP %s, port: %d. Set these values to Kavira connection settings.", address.c_str(),
              options.port);
    // The address every line of ours gives a phone (phone_address.h), the announced one where the
    // adapters name none.
    const std::optional<std::vector<Quibs::Platform::NetAdapter>> adapters = ListAdapters();
    const std::string listedPhoneAddress = adapters ? PhoneAddress(*adapters) : std::string();
    const std::string phoneAddress = !listedPhoneAddress.empty() ? listedPhoneAddress : address;

    auto relay = std::make_unique<TcpIp>();
    relay->EmptyReceiveBuffer();

    // A port that cannot be opened does not stop the relay: the listen thread gives up, the
    // loop runs on without clients and tells the user once (TcpIp::Run).
    Quibs::Network::Server* server = relay->GetServer();
    try {
        server->Start(Quibs::Network::SendMode::Direct, options.port, kMaxClients);
    } catch (const std::system_error& error) {
        // Not even the listen thread can be made (the system's thread or memory limit): no
        // dashboard could ever connect, so say so and end rather than wait for nothing.
        QUIBS_LOG(Quibs::LogLevel::Error, u"the listen thread cannot be started: %s",
                  Quibs::WideString().AssignUtf8(error.code().message().c_str()));
        PrintLine("Could not listen on port %d: %s.", options.port, error.code().message().c_str());
        relay.reset();
        return 1;
    }
    if (!server->Observers().Contains(relay.get())) {
        server->Observers().Add(relay.get());
    }

    // The web front end reads only what the loop publishes in the slot; it runs on its own thread.
    // It opens its port only once the dashboards have theirs, so that it can never take the
    // dashboards' port from them, and the screen names it only once it is open.
    SnapshotSlot snapshots;
    std::unique_ptr<WebServer> webServer;
    // The served page announced on the local network by name, for as long as the relay runs; the
    // screen names it when the responder confirmed it in time, and says when that name changes
    // or goes. It goes before the server it tells the name to.
    std::unique_ptr<WebAnnouncement> announcement;
    const std::string lanUrl = options.web && !phoneAddress.empty()
                                   ? "http://" + phoneAddress + ":" + std::to_string(options.webPort) + "/"
                                   : std::string();
    if (options.web) {
        WaitForListener(*server);
        WebServer::Options webOptions(options.webPort, options.port, KVRELAY_VERSION);
        webOptions.lanUrl = lanUrl;
        webServer = std::make_unique<WebServer>(snapshots, std::move(webOptions));
        std::string error;
        if (webServer->Start(&error)) {
            const std::string directUrl = "http://" + (phoneAddress.empty() ? std::string("localhost") : phoneAddress) +
                                          ":" + std::to_string(options.webPort) + "/";
            PrintLine("Web dashboard: open %s in a browser.", directUrl.c_str());
            // The server answers the name the responder holds, and the screen follows it.
            WebAnnouncement::Hooks hooks;
            hooks.show = [](const std::string& line) { PrintLine("%s", line.c_str()); };
            hooks.localName = [server = webServer.get()](const std::string& name) { server->SetLocalName(name); };
            announcement = std::make_unique<WebAnnouncement>(options.webPort, directUrl, std::move(hooks));
            announcement->ShowLocalName(WebAnnouncement::LocalNameWaitMs);
        } else {
            PrintLine("Could not serve the web dashboard on port %d: %s.", options.webPort, error.c_str());
            webServer.reset();
        }
    }
    // Every usable address of the computer, when the announcement alone may not be enough.
    if (const std::string addresses = adapters ? AddressesLine(*adapters, address) : std::string();
        !addresses.empty()) {
        PrintLine("%s", addresses.c_str());
    }
    if (webServer != nullptr) {
        ShowDashboardCode(lanUrl, options.webPort);
    }

    // Lives until the process ends; it only goes after the relay connection it sends to.
    auto reader = std::make_unique<ETS2PluginReader>(relay.get());
    std::unique_ptr<SnapshotPublisher> publisher;
    if (webServer != nullptr) {
        publisher = std::make_unique<SnapshotPublisher>(
            snapshots, [relay = relay.get()] { return relay->DashboardAddresses(); },
            [reader = reader.get()] { return reader->FramesSent(); });
        reader->SetPollListener(publisher.get());
        relay->SetPollWithoutClients(true);  // browsers watch the block without any dashboard
    }
    // A player whose dashboard does not connect while the game runs is told, once, what to enter
    // and what to run. The game is there when its block is; where the relay's own plugin writes it, once the game
    // is seen to update it (the looks, one a second, are the watch's): a game that hangs, or was
    // closed without unloading the plugin, is not there.
    auto gameThere = [watch = std::make_shared<GameWatch>()] {
        const CheckFacts::Telemetry telemetry =
            ProbeTelemetryBlock(TelemetryRecord::BlockName, watch.get(), Quibs::NowMilliseconds());
        const bool there = telemetry.state == CheckFacts::Telemetry::State::Ready ||
                           telemetry.state == CheckFacts::Telemetry::State::NotReady;
        const GameState game = telemetry.game.state;
        return there && (game == GameState::kUnknown || (game != GameState::kNotUpdating && watch->SeenMoving()));
    };
    // In the status area, where the area's rows never cover it; elsewhere a line.
    auto say = [](const std::string& line) {
        if (ProcessConsole().HasStatusArea()) {
            ProcessConsole().SetStatusRows(NoticeStatusRow, NoticeStatusRows, line);
        } else {
            PrintLine("%s", line.c_str());
        }
        QUIBS_LOG(Quibs::LogLevel::Info, u"%s", Quibs::WideString().AssignUtf8(line.c_str()));
    };
    auto withdraw = [] { ProcessConsole().SetStatusRows(NoticeStatusRow, NoticeStatusRows, std::string()); };
    IdleNotice idleNotice(IdleNotice::DelayFromEnvironment(), phoneAddress, options.port, {gameThere, say, withdraw});
    relay->SetIdleNotice(&idleNotice);
    relay->Run(*reader);

    relay->SetIdleNotice(nullptr);
    reader->SetPollListener(nullptr);
    announcement.reset();  // off the network before the page goes
    webServer.reset();
    PrintLine("Exiting");
    relay.reset();
    ProcessConsole().Stop();  // what is pending is written, within a bound
    return 0;
}
