/*
 * Gathers the facts about this computer that the connection check judges: the telemetry block, the
 * games' plugin files, the registry values, the ports, the adapters and the firewall.
 * GatherCheckFacts runs the probes in turn and leaves the firewall to the end, because its query
 * is built from ports, adapters and program path found before it. A probe that gets no answer
 * records a state instead of ending the run, and weighing that state is left to the code that
 * reads the facts. The one thing carried from call to call is the GameWatch, which
 * ProbeTelemetryAndGame hands to each ProbeTelemetryBlock so that successive looks can be
 * compared.
 */
#include "check/check_probes.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/timing.h"
#include "games/game_build.h"
#include "games/utf8_path.h"
#include "addresses/phone_address.h"
#include "telemetry/plugin_identity.h"
#include "check/firewall_probe.h"
#include "platform/known_folders.h"
#include "platform/module_path.h"
#include "platform/net_adapters.h"
#include "platform/shared_memory.h"
#include "platform/socket.h"

CheckFacts::Telemetry ProbeTelemetryBlock(const std::string& name, GameWatch* watch, int64_t nowMs) {
    using Quibs::Platform::SharedMemory;
    using State = CheckFacts::Telemetry::State;
    CheckFacts::Telemetry telemetry;
    SharedMemory::OpenFailure failure;
    const std::unique_ptr<SharedMemory> block = SharedMemory::OpenReadOnly(name.c_str(), &failure);
    if (block == nullptr) {
        switch (failure.error) {
            case SharedMemory::OpenError::None:
            case SharedMemory::OpenError::Missing:
                // Returns before the reason is copied: a missing block is a complete answer in
                // itself, while the failures below leave the switch and take the system's words
                // along.
                telemetry.state = State::Missing;
                return telemetry;
            case SharedMemory::OpenError::AccessDenied:
                telemetry.state = State::AccessDenied;
                break;
            case SharedMemory::OpenError::NotSharedMemory:
                telemetry.state = State::NotSharedMemory;
                break;
            case SharedMemory::OpenError::Failed:
                telemetry.state = State::Failed;
                break;
        }
        telemetry.reason = failure.reason;
        return telemetry;
    }
    const std::optional<SharedMemory::View> view = block->MapView(TelemetryRecord::Size);
    if (!view) {
        // The name opened but no view of TelemetryRecord::Size bytes could be had. The watch is
        // told with a null record, and telemetry.game keeps its default.
        telemetry.state = State::Unreadable;
        if (watch != nullptr) watch->Observe(nullptr, nowMs);
    } else {
        telemetry.state = TelemetryRecord(view->Data()).IsReady() ? State::Ready : State::NotReady;
        // Both sides of the conditional are lvalues of one type, so Observe works on the caller's
        // watch itself and not on a copy; the history has to survive until the next look.
        GameWatch once;
        telemetry.game = (watch != nullptr ? *watch : once).Observe(view->Data(), nowMs);
    }
    return telemetry;
}

CheckFacts::Telemetry ProbeTelemetryAndGame(const std::string& name) {
    // Serves twice: as the pause between looks, and as the margin past GameWatch::StallMs before
    // the loop gives up, so that the watch gets a look after a full stall time has gone by.
    constexpr uint32_t kLookEveryMs = 20;
    GameWatch watch;
    const int64_t start = Quibs::NowMilliseconds();
    CheckFacts::Telemetry telemetry = ProbeTelemetryBlock(name, &watch, start);
    if (telemetry.game.state == GameState::kUnknown) return telemetry;
    // The loop tests for a different counter, not a larger one, so a counter that wraps or starts
    // again also counts as movement.
    const uint32_t first = watch.Counter();
    for (;;) {
        Quibs::SleepMilliseconds(kLookEveryMs);
        telemetry = ProbeTelemetryBlock(name, &watch, Quibs::NowMilliseconds());
        const GameState state = telemetry.game.state;
        if (state == GameState::kUnknown || state == GameState::kNotUpdating || watch.Counter() != first) {
            return telemetry;
        }
        // A paused game stands still too, and is not a stopped one: a paused or truckless game's
        // frames go on in the game, so its counter moves as soon as the next frame ends.
        if (Quibs::NowMilliseconds() - start > GameWatch::StallMs + kLookEveryMs) return telemetry;
    }
}

// A successful bind leaves the state untouched, so the default of CheckFacts::Port is the answer
// then. StopSockets runs only after StartSockets succeeded; the early return keeps the two paired.
CheckFacts::Port ProbePort(CheckFacts::Port::Role role, int32_t port) {
    namespace Platform = Quibs::Platform;
    CheckFacts::Port fact;
    fact.role = role;
    fact.port = port;
    if (!Platform::StartSockets()) {
        fact.state = CheckFacts::Port::State::Failed;
        fact.reason = "the system's sockets cannot be started";
        return fact;
    }
    const Platform::SocketHandle socket = Platform::OpenSocket(Platform::SocketKind::Stream);
    if (socket == Platform::InvalidSocket) {
        fact.state = CheckFacts::Port::State::Failed;
        fact.reason = Platform::SocketErrorText(Platform::LastSocketError());
    } else {
        (void)Platform::SetReuseAddress(socket);  // as the relay's listener: a refusal only makes the bind stricter
        // The port must already be within 0 to 65535: the cast keeps the low 16 bits, so 65616
        // would bind port 80.
        if (!Platform::Bind(socket, {Platform::IPv4Any, static_cast<uint16_t>(port)})) {
            // Read before CloseSocket, since a later socket call may overwrite the last error.
            const int error = Platform::LastSocketError();
            fact.state =
                Platform::IsAddressInUse(error) ? CheckFacts::Port::State::InUse : CheckFacts::Port::State::Failed;
            fact.reason = Platform::SocketErrorText(error);
        }
        Platform::CloseSocket(socket);
    }
    Platform::StopSockets();
    return fact;
}

// Replaces the notes and errors but appends the games, so it is meant to run once on a given
// CheckFacts.
void ProbeGamePlugins(const GameSearch::Result& search, CheckFacts* facts) {
    facts->gameNotes = search.notes;
    facts->gameErrors = search.failures;
    for (const GameFolder& game : search.games) {
        CheckFacts::GamePlugin found;
        if (game.game != nullptr) found.game = game.game->name;
        found.folder = Utf8Text(game.folder);
        for (const GameBuild& build : kGameBuilds) {
            std::error_code error;
            // The error_code overload does not throw: a folder that is absent or cannot be
            // examined just skips the build. A game with no build folder is still added, with an
            // empty list, which the check reports.
            if (!std::filesystem::is_directory(build.BinFolder(game.folder), error)) continue;
            const std::filesystem::path path = build.PluginsFolder(game.folder) / build.PluginFileName();
            const PluginFile file = PluginFile::Read(path);
            found.builds.push_back(
                {build.description, Utf8Text(path), build.readsRegistry, file.state, file.version, file.reason});
        }
        facts->gamePlugins.push_back(std::move(found));
    }
}

// Gives one entry for each game in kTruckGames, whether or not its value exists; the state inside
// tells them apart.
std::vector<CheckFacts::PluginValue> ProbePluginValues() {
    std::vector<CheckFacts::PluginValue> values;
    for (const TruckGame& game : kTruckGames) {
        CheckFacts::PluginValue value;
        value.game = game.name;
        value.key = "HKEY_LOCAL_MACHINE\\" + game.PluginsRegistryKey();
        value.name = std::string(PluginIdentity::Name);
        value.value = Quibs::Platform::ReadRegistryString(Quibs::Platform::RegistryRoot::LocalMachine,
                                                          game.PluginsRegistryKey(), value.name);
        if (value.value.state == Quibs::Platform::RegistryString::State::Found) {
            // Text that is empty or not UTF-8 cannot be turned into a path, so a default
            // PluginFile supplies the state instead.
            const PluginFile file = IsUtf8(value.value.value) && !value.value.value.empty()
                                        ? PluginFile::Read(PathFromUtf8(value.value.value))
                                        : PluginFile();
            value.file = file.state;
            value.version = file.version;
            value.fileReason = file.reason;
        }
        values.push_back(std::move(value));
    }
    return values;
}

CheckFacts GatherCheckFacts(int32_t port, std::optional<int32_t> webPort, const std::vector<std::string>& gameDirs) {
    CheckFacts facts;
    facts.telemetry = ProbeTelemetryAndGame(facts.blockName);
    facts.gamesNamed = !gameDirs.empty();
    ProbeGamePlugins(GameSearch::OnThisComputer(gameDirs), &facts);
    facts.pluginValues = ProbePluginValues();
    facts.protonFolder = Quibs::Platform::ProtonPrefixesFolder();
    // The dashboards' port goes in first: the check's address line takes the front entry as the
    // port to enter in the dashboard.
    facts.ports.push_back(ProbePort(CheckFacts::Port::Role::Dashboards, port));
    if (webPort) facts.ports.push_back(ProbePort(CheckFacts::Port::Role::Web, *webPort));
    facts.adaptersError = Quibs::Platform::ListNetAdapters(&facts.adapters);
    facts.program = Quibs::Platform::ModuleFileName();

    FirewallQuery query;
    // Keeps the order of facts.ports, because the check pairs the firewall's answers with the
    // ports by index.
    for (const CheckFacts::Port& fact : facts.ports) query.ports.push_back(static_cast<uint16_t>(fact.port));
    // Points into facts.adapters, so that list must not change while the pointer is in use.
    const Quibs::Platform::NetAdapter* phone = PhoneAdapter(facts.adapters);
    if (phone != nullptr) query.interfaceName = phone->name;
    query.program = facts.program;
    facts.firewall = ProbeFirewall(query);
    return facts;
}
