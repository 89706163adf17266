// The relay's entry point: the command line (RelayOptions), then banner, address announcement,
// the relay connection with its server on the dashboard port, and the telemetry reader, whose
// loop then runs until a stop is requested (Ctrl+C, the system ending the process, the console
// closing); the connections are then closed in order and the process exits with status 0.
// --help, --version and a wrong command line are answered before anything is opened: no screen
// clearing, no log line, no port, no block. With --web the relay also serves its web front end
// (web/web_front_end.h) on a thread of its own, fed from the loop through a snapshot slot, and a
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
#include <vector>

#include "addresses/computer_addresses.h"
#include "check/check_probes.h"
#include "check/connection_check.h"
#include "console/console_output.h"
#include "console/console_writer.h"
#include "core/timing.h"
#include "games/game_search.h"
#include "games/plugin_installer.h"
#include "games/shipped_plugins.h"
#include "games/utf8_path.h"
#include "io/log_message.h"
#include "kvrelay_version.h"
#include "network/server.h"
#include "platform/console.h"
#include "platform/module_path.h"
#include "platform/program_arguments.h"
#include "platform/standard_streams.h"
#include "platform/stop_request.h"
#include "relay/ets2_plugin_reader.h"
#include "relay/idle_notice.h"
#include "relay/options_file.h"
#include "relay/relay_options.h"
#include "relay/tcp_ip.h"
#include "telemetry/game_watch.h"
#include "text/wide_string.h"
#include "web/web_front_end.h"

namespace {

// How many dashboards may be connected at once.
constexpr uint32_t kMaxClients = 8;

// The command line, and for a run with --options-file the user service's options taken into it:
// what was taken, on standard error (the journal).
RelayOptions ReadOptions(std::span<const char* const> arguments) {
    RelayOptions options = RelayOptions::Parse(arguments);
    if (options.action != RelayOptions::Action::Run || options.optionsFile.empty()) {
        return options;
    }
    const OptionsFile::Result file = OptionsFile::Read(options.optionsFile);
    options = RelayOptions::WithOptionsFile(arguments, file);
    if (file.found && file.error.empty() && options.action == RelayOptions::Action::Run) {
        std::string taken;
        for (const std::string& option : file.options) taken += " " + option;
        std::fprintf(stderr, "kvrelay: options from %s:%s\n", options.optionsFile.c_str(),
                     taken.empty() ? " none" : taken.c_str());
        for (const std::string& note : file.notes) std::fprintf(stderr, "kvrelay: %s\n", note.c_str());
    }
    return options;
}

// --check: the connection check's lines on standard output, its status as the exit status.
int RunCheck(const RelayOptions& options) {
    // Its lines hold a dash beyond ASCII: a Windows console is switched to show UTF-8.
    Quibs::Platform::Console::EnableUtf8();
    const ConnectionCheck check(GatherCheckFacts(
        options.port, options.web ? std::optional<int32_t>(options.webPort) : std::nullopt, options.gameDirs));
    std::fputs(check.Report().c_str(), stdout);
    std::fflush(stdout);
    return check.ExitStatus();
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

// The exit status of everything the command line asks for but the relay itself (help, version, a
// wrong line, the check, the plugin's installer); nullopt for a run of the relay.
std::optional<int> RunOtherThanRelay(const RelayOptions& options) {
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
        case RelayOptions::Action::Check:
            return RunCheck(options);
        case RelayOptions::Action::InstallPlugin:
        case RelayOptions::Action::RemovePlugin:
            return RunPluginInstaller(options);
        case RelayOptions::Action::Run:
            break;
    }
    return std::nullopt;
}

// The process readied for the relay's run, before anything is opened: the standard streams, the
// stop request, the terminal and the console's own thread; what could not be done is logged.
void PrepareProcess() {
    // First: no socket or block may land on a closed standard stream, and a console that has
    // gone away must not end the relay.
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
}

void ShowBanner() {
    PrintLine("KVRELAY command line utility. Version: " KVRELAY_VERSION "\n");
    PrintLine("Copyright (C) The kvrelay developers. All rights reserved.\n");
    PrintLine("To run Kavira locally on same computer with ETS2, Set the loopback exempt to Kavira.");
    PrintLine(
        "Open new command prompt as Adminstrator and run: CheckNetIsolation.exe LoopbackExempt -is "
        "-n=Lumeq.Kavira_h5w8nq3cm7vye");
}

// Starts the relay connection's server on the dashboard port. A port that cannot be opened does
// not stop the relay: the listen thread gives up, the loop runs on without clients and tells the
// user once (TcpIp::Run). False when not even the listen thread can be made (the system's thread
// or memory limit): no dashboard could ever connect, which has then been said.
bool StartDashboardServer(TcpIp& relay, int32_t port) {
    Quibs::Network::Server* server = relay.GetServer();
    try {
        server->Start(Quibs::Network::SendMode::Direct, port, kMaxClients);
    } catch (const std::system_error& error) {
        QUIBS_LOG(Quibs::LogLevel::Error, u"the listen thread cannot be started: %s",
                  Quibs::WideString().AssignUtf8(error.code().message().c_str()));
        PrintLine("Could not listen on port %d: %s.", port, error.code().message().c_str());
        return false;
    }
    if (!server->Observers().Contains(&relay)) {
        server->Observers().Add(&relay);
    }
    return true;
}

// Waits, within a bound, until the server's listen thread has opened its port or given up.
void WaitForListener(const Quibs::Network::Server& server) {
    constexpr uint32_t kBoundMs = 2000;
    const int64_t start = Quibs::NowMilliseconds();
    while (server.ListeningPort() == 0 && server.ListenError() == 0 && Quibs::NowMilliseconds() - start < kBoundMs) {
        Quibs::SleepMilliseconds(1);
    }
}

// The web front end serving its page, started once the dashboards have their port, so that it
// can never take that port from them; null when the page cannot be served.
std::unique_ptr<WebFrontEnd> StartWebFrontEnd(const RelayOptions& options, const Quibs::Network::Server& server,
                                              const std::string& phoneAddress) {
    WaitForListener(server);
    auto web = std::make_unique<WebFrontEnd>(options.webPort, options.port, phoneAddress);
    if (!web->Start()) {
        return nullptr;
    }
    return web;
}

// What the notice for a dashboard that does not connect sees and says (relay/idle_notice.h).
IdleNotice::Hooks IdleNoticeHooks() {
    // The game is there when its block is; where the relay's own plugin writes it, once the game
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
    return {[] { return Quibs::NowMilliseconds(); }, gameThere, say, withdraw};
}

// The relay's run: banner, address announcement, the relay connection with its server on the
// dashboard port, the web front end with --web, and the telemetry reader's loop until a stop is
// requested; then the connections closed in order.
int RunRelay(const RelayOptions& options) {
    PrepareProcess();
    ShowBanner();

    // One listing of the adapters for every line that names an address.
    const ComputerAddresses addresses = ComputerAddresses::List();
    PrintLine("KV RELAY on IP %s, port: %d. Set these values to Kavira connection settings.",
              addresses.announced.c_str(), options.port);

    auto relay = std::make_unique<TcpIp>();
    relay->EmptyReceiveBuffer();
    if (!StartDashboardServer(*relay, options.port)) {
        relay.reset();
        return 1;
    }
    std::unique_ptr<WebFrontEnd> web =
        options.web ? StartWebFrontEnd(options, *relay->GetServer(), addresses.phone) : nullptr;
    // Every usable address of the computer, when the announcement alone may not be enough.
    if (!addresses.line.empty()) {
        PrintLine("%s", addresses.line.c_str());
    }
    if (web != nullptr) {
        web->ShowCode();
    }

    // Lives until the process ends; it only goes after the relay connection it sends to.
    auto reader = std::make_unique<ETS2PluginReader>(relay.get());
    if (web != nullptr) {
        reader->SetPollListener(web->Publisher([relay = relay.get()] { return relay->DashboardAddresses(); },
                                               [reader = reader.get()] { return reader->FramesSent(); }));
        relay->SetPollWithoutClients(true);  // browsers watch the block without any dashboard
    }
    // A player whose dashboard does not connect while the game runs is told, once, what to enter
    // and what to run.
    IdleNotice idleNotice(IdleNotice::DelayFromEnvironment(), addresses.phone, options.port, IdleNoticeHooks());
    relay->SetIdleNotice(&idleNotice);
    relay->Run(*reader);

    relay->SetIdleNotice(nullptr);
    reader->SetPollListener(nullptr);
    web.reset();  // off the network before the page goes
    PrintLine("Exiting");
    relay.reset();
    ProcessConsole().Stop();  // what is pending is written, within a bound
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 on every system: --game-dir names folders.
    const std::vector<std::string> arguments = Quibs::Platform::ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const RelayOptions options = ReadOptions(pointers);
    if (const std::optional<int> status = RunOtherThanRelay(options)) {
        return *status;
    }
    return RunRelay(options);
}
