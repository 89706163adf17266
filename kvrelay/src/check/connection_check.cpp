/*
 * Turns a CheckFacts into an ordered list of findings, each with a severity, a text and, where
 * there is something to do, a command or setting. The constructor does all the work: it runs the
 * Check methods in the order the report shows them, and they append to findings_, either through
 * Add or by moving in findings that NetfilterFindings made. No Check method reads another's
 * findings; they share only the facts and the helpers above them, which pick out the ports not let
 * in and build the commands. Report and ExitStatus just read the finished list, so they can be
 * called in either order and repeatedly.
 */
#include "check/connection_check.h"

#include <algorithm>

#include "check/text_list.h"
#include "addresses/addresses_line.h"
#include "check/netfilter_findings.h"
#include "games/game_build.h"
#include "games/truck_game.h"
#include "addresses/phone_address.h"
#include "console/visible_text.h"
#include "text/ascii_case.h"

namespace {

using Kind = CheckFinding::Kind;
using Answer = FirewallStatus::Answer;
using Firewall = FirewallStatus;
using Port = CheckFacts::Port;

std::string RoleText(const Port& port) {
    return port.role == Port::Role::Dashboards ? "the dashboards' port" : "the web port";
}

// Port 8080 becomes "8080/tcp", a form that both ufw and firewall-cmd accept, so the same text
// serves the commands and the findings.
std::string Tcp(int32_t port) { return std::to_string(port) + "/tcp"; }

// Another port to suggest instead of a taken one, not the other port of the check.
int32_t OtherPort(int32_t port, const CheckFacts& facts) {
    // The nearest ports come first, upwards before downwards. With 8080 taken and 8081 as the web
    // port, step 1 is refused and step 2 gives 8082; at 65535 both upward steps are out of range
    // and 65534 is the answer. Only the check's own ports are avoided: nothing here tells whether
    // another program holds the candidate.
    for (int32_t step : {1, 2, -1, -2}) {
        const int32_t candidate = port + step;
        if (candidate < 1 || candidate > 65535) continue;
        const bool used = std::any_of(facts.ports.begin(), facts.ports.end(),
                                      [candidate](const Port& other) { return other.port == candidate; });
        if (!used) return candidate;
    }
    // Reached when all four neighbours are out of range or among the checked ports. With two valid
    // ports, one of the steps always fits.
    return port;
}

// The ports (with their roles) whose answer from the firewall is not Yes.
std::vector<Port> PortsNotLetIn(const CheckFacts& facts) {
    std::vector<Port> ports;
    for (size_t i = 0; i < facts.ports.size(); ++i) {
        // Answers belong to ports by position. A port beyond the end of the firewall's list counts
        // as not let in, just like one answered Unknown, so an empty list returns every port.
        const bool yes = i < facts.firewall.ports.size() && facts.firewall.ports[i].allowed == Answer::Yes;
        if (!yes) ports.push_back(facts.ports[i]);
    }
    return ports;
}

// Separates a definite refusal from doubt. With the answers Yes and Unknown, PortsNotLetIn returns
// one port but this is false, and the callers then warn instead of reporting a problem.
bool AnyNo(const CheckFacts& facts) {
    return std::any_of(facts.firewall.ports.begin(), facts.firewall.ports.end(),
                       [](const Firewall::Port& port) { return port.allowed == Answer::No; });
}

std::string TcpList(const std::vector<Port>& ports) {
    std::vector<std::string> specs;
    for (const Port& port : ports) specs.push_back(Tcp(port.port));
    return JoinAnd(specs);
}

// The command that lets the ports in, for each Linux firewall.
std::string LinuxFix(const Firewall& firewall, const std::vector<Port>& ports) {
    std::vector<std::string> numbers;
    for (const Port& port : ports) numbers.push_back(std::to_string(port.port));
    // What scope means depends on the kind: a zone for firewalld, a chain for nftables and
    // iptables; ufw's command does not use it. Where it is empty, each command falls back to a
    // usual default or leaves the option out.
    switch (firewall.kind) {
        case Firewall::Kind::Ufw: {
            std::vector<std::string> commands;
            for (const Port& port : ports) commands.push_back("sudo ufw allow " + Tcp(port.port));
            return Join(commands, " && ");
        }
        case Firewall::Kind::Firewalld: {
            std::string command = "sudo firewall-cmd";
            if (!firewall.scope.empty()) command += " --zone=" + firewall.scope;
            // --permanent changes only the saved configuration, not the running firewall, which is
            // why the command ends with a reload. Without that the port would stay shut until
            // firewalld next loads its settings.
            command += " --permanent";
            for (const Port& port : ports) command += " --add-port=" + Tcp(port.port);
            return command + " && sudo firewall-cmd --reload";
        }
        case Firewall::Kind::Nftables: {
            // nft needs the family and the table in front of the chain's name, so scope has to
            // hold all three words, as the fallback does.
            const std::string chain = firewall.scope.empty() ? "inet filter input" : firewall.scope;
            // One port is written bare, as "dport 8080"; several need a set, as "dport { 8080,
            // 8081 }".
            const std::string list = numbers.size() == 1 ? numbers[0] : "{ " + Join(numbers, ", ") + " }";
            // "insert" puts the rule at the head of the chain, where it is met before a later
            // drop; "add" would put it at the end. It changes only the loaded rules, hence the
            // remark about the configuration file.
            return "sudo nft insert rule " + chain + " tcp dport " + list +
                   " accept (and the same rule in /etc/nftables.conf to keep it)";
        }
        case Firewall::Kind::Iptables: {
            const std::string chain = firewall.scope.empty() ? "INPUT" : firewall.scope;
            // --dport cannot take a list, so two ports need the multiport match, as in "--dports
            // 8080,8081" with no blanks.
            const std::string match =
                numbers.size() == 1 ? "--dport " + numbers[0] : "-m multiport --dports " + Join(numbers, ",");
            // -I without a position inserts at the top of the chain, ahead of any rule that drops
            // or rejects the connection.
            return "sudo iptables -I " + chain + " -p tcp " + match + " -j ACCEPT";
        }
        case Firewall::Kind::None:
        case Firewall::Kind::Windows:
            break;
    }
    // An empty fix makes CheckFinding::Line leave out its " — fix: " part.
    return std::string();
}

std::string FirewallName(Firewall::Kind kind) {
    switch (kind) {
        case Firewall::Kind::Ufw:
            return "ufw";
        case Firewall::Kind::Firewalld:
            return "firewalld";
        case Firewall::Kind::Nftables:
            return "nftables";
        case Firewall::Kind::Iptables:
            return "iptables";
        case Firewall::Kind::Windows:
            return "the Windows firewall";
        case Firewall::Kind::None:
            break;
    }
    return "no firewall";
}

// What was read, and what could not be, as one phrase for a finding.
std::string ReadingText(const Firewall& firewall) {
    // Notes {"a"} with unread {"b", "c"} give "a; could not be read: b; c". The separator is added
    // only when there are notes, so the phrase never starts with a semicolon.
    std::string text = Join(firewall.notes, "; ");
    if (!firewall.unread.empty()) {
        text += (text.empty() ? "" : "; ") + std::string("could not be read: ") + Join(firewall.unread, "; ");
    }
    return text;
}

// --- Windows ---------------------------------------------------------------------------------

std::string ProgramName(const CheckFacts& facts) {
    // Looks for either kind of slash, so "C:\Apps\kvrelay.exe" gives "kvrelay.exe". An empty path,
    // or one that ends in a slash, leaves no name and falls back to the usual one.
    const size_t slash = facts.program.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? facts.program : facts.program.substr(slash + 1);
    return name.empty() ? "kvrelay.exe" : name;
}

// Without a known path the command still keeps its shape, with a placeholder for the user to
// replace.
std::string Program(const CheckFacts& facts) {
    return facts.program.empty() ? "C:\\path\\to\\kvrelay.exe" : facts.program;
}

// The installer's rule for one port, in the same form.
std::string AddRule(const CheckFacts& facts, const Port& port) {
    const std::string name =
        port.role == Port::Role::Dashboards ? "kvrelay dashboards (TCP " : "kvrelay web dashboard (TCP ";
    // The program's path is quoted because it may contain blanks. remoteip=localsubnet keeps the
    // rule to computers on the same subnet, while profile=any makes it hold on Public networks
    // too.
    return "netsh advfirewall firewall add rule name=\"" + name + std::to_string(port.port) +
           ")\" dir=in action=allow program=\"" + Program(facts) +
           "\" protocol=TCP localport=" + std::to_string(port.port) + " remoteip=localsubnet profile=any enable=yes";
}

std::string AddRules(const CheckFacts& facts, const std::vector<Port>& ports) {
    std::vector<std::string> commands;
    for (const Port& port : ports) commands.push_back(AddRule(facts, port));
    // In a Command Prompt a single & runs the next command even if the one before it failed, so
    // one refused rule does not hold back the other.
    return "in a Command Prompt run as administrator: " + Join(commands, " & ");
}

// --- The game's plugin ----------------------------------------------------------------------

constexpr const char* kInstallPlugin = "kvrelay --install-plugin";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A sentence ("The folder ... is not there.") as a phrase of a finding's text.
std::string Phrase(std::string sentence) {
    // "The folder X is not there." becomes "the folder X is not there", to follow a prefix such as
    // "the game's plugin: ". The first letter is lowered only when a small letter follows it, so a
    // word in capitals, such as "DVD", keeps its form. The size test guards the look at the second
    // character.
    if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
    if (sentence.size() > 1 && sentence[0] >= 'A' && sentence[0] <= 'Z' && sentence[1] >= 'a' && sentence[1] <= 'z') {
        sentence[0] = Quibs::AsciiLower(sentence[0]);
    }
    return sentence;
}

// The registry value that names the plugin for the game, when it names kvrelay's.
const CheckFacts::PluginValue* OursInRegistry(const CheckFacts& facts, const std::string& game) {
    // The result points into facts.pluginValues and is valid only while that list stays unchanged.
    // A value that names a missing or foreign file does not count, so callers may take a non-null
    // result to mean that the registry really leads to kvrelay's plugin.
    for (const CheckFacts::PluginValue& value : facts.pluginValues) {
        if (value.game == game && value.value.state == Quibs::Platform::RegistryString::State::Found &&
            value.file == PluginFile::State::Ours) {
            return &value;
        }
    }
    return nullptr;
}

constexpr const char* kMarkPrivate =
    "Settings > Network & internet > Wi-Fi (or Ethernet) > the network's properties > Network profile "
    "type: Private network";

}  // namespace

// The order of the calls is the order of the report's lines. The branch follows the kind of
// firewall found in the facts, not the platform the code was built for, so any facts can be judged
// on any system; Kind::None takes the Linux path.
ConnectionCheck::ConnectionCheck(const CheckFacts& facts) {
    CheckTelemetry(facts);
    CheckPorts(facts);
    CheckAddresses(facts);
    if (facts.firewall.kind == Firewall::Kind::Windows) {
        CheckWindowsFirewall(facts);
        CheckWindowsNetwork(facts);
    } else {
        CheckLinuxFirewall(facts);
    }
    CheckGamePlugins(facts);
    CheckPluginValues(facts);
}

// Warnings do not count: a report of nothing but warnings ends with the same status as one where
// all is well.
int ConnectionCheck::ExitStatus() const {
    const bool problem = std::any_of(findings_.begin(), findings_.end(),
                                     [](const CheckFinding& finding) { return finding.kind == Kind::Problem; });
    return problem ? ExitProblem : ExitNoProblem;
}

// The line break is added after VisibleText has gone over the line, so that call cannot alter the
// break.
std::string ConnectionCheck::Report() const {
    std::string report;
    // The lines carry the system's words (adapters' names, firewalls' messages): never a control
    // character of them onto the terminal.
    for (const CheckFinding& finding : findings_) report += VisibleText(finding.Line()) + "\n";
    return report;
}

void ConnectionCheck::Add(Kind kind, std::string text, std::string fix) {
    findings_.push_back({kind, std::move(text), std::move(fix)});
}

// Judges in two steps: what the game is doing, then the state of the block. A game without a truck
// or with stopped frames ends the method with that one problem; otherwise the block's line
// follows, and for a block that is Ready or NotReady perhaps a second line about the game.
void ConnectionCheck::CheckTelemetry(const CheckFacts& facts) {
    using State = CheckFacts::Telemetry::State;
    const std::string block = "the block " + facts.blockName;
    // Carries its own leading blank and brackets, so it can be appended as it is and vanishes when
    // there is no reason.
    const std::string reason = facts.telemetry.reason.empty() ? "" : " (" + facts.telemetry.reason + ")";
    // What the game is doing, where the relay's own plugin says it: a truckless or stopped game
    // is the problem to name instead of the block's ready flag; a running or paused one is said
    // after the block's line.
    const GameStatus& game = facts.telemetry.game;
    const std::string gameName = GameStatus::GameName(game.game);
    const std::string plugin = " (telemetry plugin " + game.pluginVersion + ")";
    switch (game.state) {
        case GameState::kUnknown:
        case GameState::kRunning:
        case GameState::kPaused:
            break;
        case GameState::kNoTruck:
            Add(Kind::Problem,
                "the game: " + gameName + " runs without a truck" + plugin + ": dashboards would get no values",
                "take a truck and drive in the game");
            return;
        case GameState::kNotUpdating:
            Add(Kind::Problem,
                "the game: " + gameName + " is not updating its telemetry" + plugin +
                    ": its frames stopped while it was not paused (the game was closed without unloading the "
                    "plugin, crashed or froze)",
                "if the game is still open, close it; then start it again");
            return;
    }
    // Stays empty when the game's state is unknown. Only the Ready and NotReady cases add it,
    // after the block's own line.
    std::string gameLine;
    if (game.state == GameState::kRunning) {
        gameLine = "the game: " + gameName + " is running" + plugin;
    } else if (game.state == GameState::kPaused) {
        gameLine = "the game: " + gameName + " is paused" + plugin + ": the dashboards show its values, frozen";
    }
    switch (facts.telemetry.state) {
        case State::Ready:
            Add(Kind::Ok, "the game's telemetry: " + block + " is there and ready");
            if (!gameLine.empty()) Add(Kind::Ok, gameLine);
            return;
        case State::NotReady:
            Add(Kind::Problem,
                "the game's telemetry: " + block +
                    " is there, but the game's plugin has not marked it ready: dashboards would get no values",
                "start driving in the game; if the block stays not ready, restart the game");
            if (!gameLine.empty()) Add(Kind::Ok, gameLine);
            return;
        case State::Missing: {
            std::string fix = "start the game with its telemetry plugin installed, then run kvrelay --check again";
            // The hint about Proton appears only when a folder of prefixes was found, so that
            // other users get just the short advice.
            if (!facts.protonFolder.empty()) {
                fix += "; Steam's Proton prefixes are in " + facts.protonFolder +
                       ": if the game runs under Proton, this kvrelay sees its telemetry through kvrelay's own "
                       "plugin (kvrelay --install-plugin puts it into the game); with another telemetry plugin, "
                       "run kvrelay.exe in the game's prefix as \"The Windows game under Proton (Steam Play)\" in "
                       "the README's \"Playing on Linux\" says";
            }
            Add(Kind::Problem,
                "the game's telemetry: no block " + facts.blockName +
                    ": the game is not running, or its telemetry plugin is not installed",
                fix);
            return;
        }
        // ProbeTelemetryBlock sets this when the block opened but could not be mapped at the full
        // size, so the text quotes the same constant that the mapping asked for.
        case State::Unreadable:
            Add(Kind::Problem,
                "the game's telemetry: something has the name " + facts.blockName + ", but not " +
                    std::to_string(TelemetryRecord::Size) + " bytes of telemetry that can be read",
                "restart the game so that its plugin makes the block afresh");
            return;
        case State::AccessDenied:
            Add(Kind::Problem, "the game's telemetry: " + block + " is there, but this user may not read it" + reason,
                "run kvrelay as the same user as the game");
            return;
        case State::NotSharedMemory:
            Add(Kind::Problem,
                "the game's telemetry: something that is not a shared-memory block has the name " + facts.blockName +
                    reason,
                "end the program that made it, or remove it, then start the game");
            return;
        case State::Failed:
            Add(Kind::Problem, "the game's telemetry: " + block + " could not be opened" + reason,
                "run kvrelay --check again once that is resolved");
            return;
    }
}

// Reports the search first, its notes as warnings and its failures as problems, and then each
// build of each game found. A single build can give no finding, one or two.
void ConnectionCheck::CheckGamePlugins(const CheckFacts& facts) {
    using State = PluginFile::State;
    for (const std::string& note : facts.gameNotes) Add(Kind::Warning, "the game's plugin: " + Phrase(note));
    for (const std::string& error : facts.gameErrors) {
        Add(Kind::Problem, "the game's plugin: " + Phrase(error),
            "give the game's folder, the one that holds its bin folder, with --game-dir");
    }
    // Said only when the search reported no failure, since a failure has already been explained
    // above and this line would blame Steam for it.
    if (facts.gamePlugins.empty() && facts.gameErrors.empty()) {
        std::vector<std::string> names;
        for (const TruckGame& game : kTruckGames) names.push_back(game.name);
        Add(Kind::Warning, "the game's plugin: neither " + Join(names, " nor ") + " was found through Steam",
            "if the game is installed elsewhere, name its folder: " + std::string(kInstallPlugin) +
                " --game-dir \"<the game's folder>\"");
        return;
    }
    // Without the plugin the game gives no telemetry; but while a block is ready, something
    // serves it, so a game without the plugin is only worth a warning then.
    const Kind missing = facts.telemetry.state == CheckFacts::Telemetry::State::Ready ? Kind::Warning : Kind::Problem;
    for (const CheckFacts::GamePlugin& game : facts.gamePlugins) {
        // A game found by its folder alone has no name, so the quoted folder stands in for it in
        // every line about that game.
        const std::string name = (game.game.empty() ? "the game in " + Quoted(game.folder) : game.game) + ": ";
        // The probe lists only builds whose folder exists, so an empty list means that none was
        // there. The advice depends on whether the user named the folder, and may have named a
        // wrong one, or Steam did.
        if (game.builds.empty()) {
            Add(Kind::Warning,
                name + "the folder " + Quoted(game.folder) + " holds neither " + NeitherBuildFolder() +
                    ": the game is not fully installed, or this is not the game's folder",
                facts.gamesNamed ? "give the game's folder, the one that holds its bin folder, with --game-dir"
                                 : "let Steam finish installing the game, or have it verify the game's files");
            continue;
        }
        // May be null. It is looked up once per game, but matters only to builds with
        // readsRegistry set, as the two tests below require.
        const CheckFacts::PluginValue* registry = OursInRegistry(facts, game.game);
        for (const CheckFacts::GamePlugin::Build& build : game.builds) {
            const std::string file = Quoted(build.file);
            switch (build.state) {
                case State::Ours:
                    // The versions are compared as text for equality, so a newer plugin is warned
                    // about just like an older one: 1.3.0 beside a kvrelay of 1.2.0 gives the
                    // warning.
                    if (build.version == facts.pluginVersion) {
                        Add(Kind::Ok, name + "kvrelay's plugin " + build.version + " is installed for " +
                                          build.description + ": " + file);
                    } else {
                        Add(Kind::Warning,
                            name + "kvrelay's plugin for " + build.description + " is version " + build.version +
                                ", not this kvrelay's " + facts.pluginVersion + ": " + file,
                            kInstallPlugin);
                    }
                    // Comes on top of the version's line: a current plugin file with a registry
                    // value beside it gives an Ok and then this warning.
                    if (registry != nullptr && build.readsRegistry) {
                        Add(Kind::Warning,
                            name + "the Windows game loads kvrelay's plugin twice: from " + file +
                                " and from the registry's " + Quoted(registry->value.value),
                            "kvrelay --remove-plugin (the registry's, which Setup installed, is enough)");
                    }
                    break;
                case State::Other:
                    Add(Kind::Problem,
                        name + file + " is not kvrelay's plugin but another program's file of the same name",
                        "move it out of the plugins folder, then run " + std::string(kInstallPlugin));
                    break;
                case State::NotAFile:
                    Add(Kind::Problem, name + file + " is a folder, not kvrelay's plugin",
                        "move it out of the plugins folder, then run " + std::string(kInstallPlugin));
                    break;
                case State::Unreadable:
                    // Only a warning, since a file that cannot be read may still be kvrelay's own;
                    // Other and NotAFile are certain and count as problems.
                    Add(Kind::Warning, name + file + " cannot be read (" + build.reason + ")",
                        "if it is kvrelay's plugin, run " + std::string(kInstallPlugin));
                    break;
                case State::Missing:
                    // Nothing is lost by staying silent here, because CheckPluginValues gives that
                    // registry value a line of its own.
                    if (registry != nullptr && build.readsRegistry) {
                        break;  // the registry's value serves the Windows game
                    }
                    Add(missing,
                        name + "kvrelay's plugin is not installed for " + build.description + " (no " + file + ")",
                        kInstallPlugin);
                    break;
            }
        }
    }
}

// Takes each value through two switches: first whether the registry gave a text, then what the
// file it names turned out to be. Inside the first switch "continue" moves on to the next game's
// value, so only Found reaches the second, where value.file has been filled in by
// ProbePluginValues.
void ConnectionCheck::CheckPluginValues(const CheckFacts& facts) {
    using RegistryState = Quibs::Platform::RegistryString::State;
    for (const CheckFacts::PluginValue& value : facts.pluginValues) {
        const std::string where = "the registry value " + value.name + " under " + value.key;
        const std::string named = Quoted(value.value.value);
        // value.key already starts with the registry root, so it can go straight into reg delete.
        // It is quoted in case it contains blanks, and /f keeps reg from asking for confirmation.
        const std::string repair =
            "run kvrelay's Setup again, or, if kvrelay is no longer installed, remove the value in a Command Prompt "
            "run as administrator: reg delete \"" +
            value.key + "\" /v " + value.name + " /f";
        switch (value.value.state) {
            case RegistryState::Missing:
                continue;  // the usual case without Setup, and always on POSIX
            case RegistryState::NotAString:
                Add(Kind::Warning, value.game + ": " + where + " is not a text, so the game does not load it", repair);
                continue;
            case RegistryState::AccessDenied:
            case RegistryState::Failed:
                // No repair is offered: the value could not be read, so it may be in order, and
                // advice to delete it would go further than the evidence.
                Add(Kind::Warning, value.game + ": " + where + " could not be read (" + value.value.reason + ")");
                continue;
            case RegistryState::Found:
                break;
        }
        switch (value.file) {
            case PluginFile::State::Ours:
                if (value.version == facts.pluginVersion) {
                    Add(Kind::Ok,
                        value.game + ": " + where + " names kvrelay's plugin " + value.version + ": " + named);
                } else {
                    // The advice is to run the matching Setup and not the repair text, since the
                    // value itself leads to a working kind of file and only the version differs.
                    Add(Kind::Warning,
                        value.game + ": " + where + " names kvrelay's plugin " + value.version +
                            ", not this kvrelay's " + facts.pluginVersion + ": " + named,
                        "run the Setup of this kvrelay's version");
                }
                break;
            case PluginFile::State::Missing:
                // A problem and not a warning, because both halves are certain: the value was
                // read, and the file it names is absent.
                Add(Kind::Problem, value.game + ": " + where + " names " + named + ", which is not there", repair);
                break;
            case PluginFile::State::Other:
            case PluginFile::State::NotAFile:
                Add(Kind::Problem, value.game + ": " + where + " names " + named + ", which is not kvrelay's plugin",
                    repair);
                break;
            case PluginFile::State::Unreadable:
                Add(Kind::Warning,
                    value.game + ": " + where + " names " + named + ", which cannot be read (" + value.fileReason + ")",
                    repair);
                break;
        }
    }
}

void ConnectionCheck::CheckPorts(const CheckFacts& facts) {
    for (const Port& port : facts.ports) {
        const std::string what = RoleText(port) + " " + std::to_string(port.port);
        // Worked out for a free port as well, though only the two failing cases use it.
        const int32_t other = OtherPort(port.port, facts);
        // The two roles take different options. A changed dashboards' port must also be entered in
        // the dashboard, or it would go on calling the old one.
        const std::string instead = port.role == Port::Role::Dashboards ? "kvrelay --port " + std::to_string(other) +
                                                                              " (and the same port in the dashboard)"
                                                                        : "kvrelay --web " + std::to_string(other);
        switch (port.state) {
            case Port::State::Free:
                Add(Kind::Ok, what + " is free");
                break;
            case Port::State::InUse:
                Add(Kind::Problem, what + " is in use (is another kvrelay running?)",
                    "end the other kvrelay or the program that holds the port, or use another port: " + instead);
                break;
            case Port::State::Failed:
                Add(Kind::Problem, what + " cannot be opened (" + port.reason + ")", "use another port: " + instead);
                break;
        }
    }
}

// Gives the address to enter as an Ok line and the addresses to keep away from as a warning, so a
// computer with both Wi-Fi and a VPN gets two findings.
void ConnectionCheck::CheckAddresses(const CheckFacts& facts) {
    // After an error the list cannot be relied on, so the method stops here instead of claiming
    // that no adapter has an address.
    if (facts.adaptersError != 0) {
        Add(Kind::Warning,
            "addresses: the network adapters could not be listed (error " + std::to_string(facts.adaptersError) + ")",
            "find this computer's address with ip -4 addr (Linux) or ipconfig (Windows)");
        return;
    }
    const std::vector<const Quibs::Platform::NetAdapter*> usable = UsableAdapters(facts.adapters);
    if (usable.empty()) {
        Add(Kind::Problem, "addresses: no network adapter has an IPv4 address",
            "connect this computer to the network the phone is on (Wi-Fi or cable)");
        return;
    }
    auto named = [](const Quibs::Platform::NetAdapter& adapter) {
        return adapter.address + " (" + (adapter.label.empty() ? adapter.name : adapter.label) + ")";
    };
    // May be null although usable is not empty. It must come from the same facts.adapters as
    // usable, because the loop below recognises the phone's adapter by comparing pointers, not
    // addresses.
    const Quibs::Platform::NetAdapter* phone = PhoneAdapter(facts.adapters);
    // The phone's adapter goes into neither list. Each of the rest goes into exactly one, as
    // LooksVirtual decides.
    std::vector<std::string> others, virtuals;
    for (const Quibs::Platform::NetAdapter* adapter : usable) {
        if (adapter == phone) continue;
        (LooksVirtual(*adapter) ? virtuals : others).push_back(named(*adapter));
    }
    // The front entry is the dashboards' port, in the order GatherCheckFacts adds them; 0 only
    // stands in when no port was checked.
    const int32_t port = facts.ports.empty() ? 0 : facts.ports.front().port;
    if (phone != nullptr) {
        std::string text = "addresses: enter " + named(*phone) + " and port " + std::to_string(port) +
                           " in the dashboard; the phone must be on the same network";
        if (!others.empty()) text += "; this computer's other addresses: " + JoinAnd(others);
        Add(Kind::Ok, text);
    }
    if (phone == nullptr) {
        Add(Kind::Warning, "addresses: only VPN or virtual adapters have an address: " + JoinAnd(virtuals),
            "connect this computer to the network the phone is on (Wi-Fi or cable)");
    } else if (!virtuals.empty()) {
        // The wording follows the count: one adapter "looks" and is "it", two "look" and are
        // "them".
        Add(Kind::Warning,
            "addresses: " + JoinAnd(virtuals) + (virtuals.size() == 1 ? " looks" : " look") +
                " like a VPN or a network of virtual machines, which a phone on the home network cannot reach",
            "do not enter " + std::string(virtuals.size() == 1 ? "it" : "them") +
                "; while a VPN is on, it may keep the home network out: pause it, or allow local network "
                "access in its settings");
    }
}

// Takes the first branch that fits: raw rules to be judged elsewhere, no firewall, every port let
// in, at least one definite refusal, and last an active firewall whose answer is not known.
void ConnectionCheck::CheckLinuxFirewall(const CheckFacts& facts) {
    const Firewall& firewall = facts.firewall;
    if (!firewall.rules.empty()) {
        // nftables' or iptables' rules, handed over for the check to judge port by port.
        for (CheckFinding& finding : NetfilterFindings(facts)) findings_.push_back(std::move(finding));
        return;
    }
    const std::string reading = ReadingText(firewall);
    // No firewall was found, but that is good news only when nothing was left unread. With
    // something unread there may still be one, so it becomes a warning with advice to look again
    // as root.
    if (firewall.kind == Firewall::Kind::None) {
        if (firewall.unread.empty()) {
            Add(Kind::Ok, "firewall: none filters incoming connections (" + reading + ")");
        } else {
            Add(Kind::Warning, "firewall: " + reading,
                "run the check as root (sudo kvrelay --check), which may read it");
        }
        return;
    }
    const std::vector<Port> blocked = PortsNotLetIn(facts);
    const std::string name = FirewallName(firewall.kind);
    // Starts with a blank and is empty without a scope, so it can be put into a sentence as it is:
    // " (zone public)" for firewalld, " (chain ...)" for the others.
    const std::string where =
        firewall.scope.empty() ? ""
                               : " (" + std::string(firewall.kind == Firewall::Kind::Firewalld ? "zone " : "chain ") +
                                     firewall.scope + ")";
    if (blocked.empty()) {
        Add(Kind::Ok, "firewall: " + name + " is active and lets " + TcpList(facts.ports) + " in" + where);
        return;
    }
    // Covers only the ports not yet let in, so a port with a Yes gets no second rule.
    const std::string fix = LinuxFix(firewall, blocked);
    if (AnyNo(facts)) {
        // One definite No is enough for this line, yet it lists the Unknown ports as well: with No
        // for 8080 and Unknown for 8081, both are named and the fix opens both.
        Add(Kind::Problem, "firewall: " + name + " is active and does not let " + TcpList(blocked) + " in" + where,
            fix);
        return;
    }
    // Active, but whether it lets the ports in could not be told.
    std::string text = "firewall: " + reading;
    // When everything could be read and the answer is still open, the doubt comes from no rule
    // naming the ports, so that is said instead.
    if (firewall.unread.empty()) text += "; no rule" + where + " names " + TcpList(blocked);
    Add(Kind::Warning, text, "if it does not let " + TcpList(blocked) + " in yet: " + fix);
}

// Adds exactly one finding, from the first case that fits. The order matters: each later case
// relies on the earlier ones being ruled out, so the ports' answers are looked at only once the
// firewall is known to be on, with no profile blocking everything and no rule blocking the
// program.
void ConnectionCheck::CheckWindowsFirewall(const CheckFacts& facts) {
    const Firewall& firewall = facts.firewall;
    const std::string program = ProgramName(facts);
    const std::vector<Port> blocked = PortsNotLetIn(facts);
    if (firewall.active == Answer::Unknown) {
        // Offers rules for all the checked ports, not just the blocked ones, since nothing is
        // known about any of them.
        Add(Kind::Warning, "firewall: the Windows firewall could not be read: " + Join(firewall.unread, "; "),
            "if the dashboard cannot connect, let " + program + " in: " + AddRules(facts, facts.ports));
        return;
    }
    const std::string reading = Join(firewall.notes, "; ");
    if (firewall.active == Answer::No) {
        Add(Kind::Ok, "firewall: " + reading);
        return;
    }
    // Has to come before the rules: with this setting on, Windows ignores the list of allowed
    // apps, so adding a rule would change nothing and only the setting helps.
    if (!firewall.blockingAllInbound.empty()) {
        Add(Kind::Problem,
            "firewall: " + reading + ", and it blocks every incoming connection on the " +
                JoinAnd(firewall.blockingAllInbound) + " network profile",
            "Windows Security > Firewall & network protection > " + firewall.blockingAllInbound.front() +
                " network: clear \"Blocks all incoming connections, including those in the list of allowed apps\"");
        return;
    }
    // In the Windows firewall a blocking rule ordinarily wins over one that allows, so the
    // blocking rules must be deleted; adding an allowing rule beside them would not be enough.
    if (!firewall.blockingRules.empty()) {
        std::vector<std::string> commands;
        std::vector<std::string> names;
        for (const std::string& rule : firewall.blockingRules) {
            // netsh deletes every rule that has the given name, so one command per name will do: a
            // TCP and a UDP rule both called "kvrelay.exe" give one name and one command. The
            // comparison includes the quotes because names holds the quoted form.
            if (std::find(names.begin(), names.end(), "\"" + rule + "\"") != names.end()) continue;
            names.push_back("\"" + rule + "\"");
            commands.push_back("netsh advfirewall firewall delete rule name=\"" + rule + "\" dir=in");
        }
        // Deleting the blocking rules does not by itself let anything in, so an allowing rule
        // follows for every checked port, whatever its answer was.
        for (const Port& port : facts.ports) commands.push_back(AddRule(facts, port));
        Add(Kind::Problem,
            "firewall: " + reading + ", and its rule" + (names.size() == 1 ? " " : "s ") + JoinAnd(names) +
                (names.size() == 1 ? " blocks " : " block ") + program,
            "in a Command Prompt run as administrator: " + Join(commands, " & "));
        return;
    }
    if (blocked.empty()) {
        Add(Kind::Ok, "firewall: " + reading + ", and it lets " + program + " take " + TcpList(facts.ports));
        return;
    }
    if (AnyNo(facts)) {
        Add(Kind::Problem, "firewall: " + reading + ", and no rule lets " + program + " take " + TcpList(blocked),
            AddRules(facts, blocked));
        return;
    }
    // What is left: at least one port without a Yes, but none with a No. The text gives what could
    // not be read, and the rules are offered only in case the dashboard fails to connect.
    Add(Kind::Warning, "firewall: " + reading + "; could not be read: " + Join(firewall.unread, "; "),
        "if the dashboard cannot connect, let " + program + " in: " + AddRules(facts, blocked));
}

// Judges the kind of network apart from the firewall's own finding, because a rule may hold on
// Private networks and not on Public ones. It adds at most one finding, and none when neither the
// network nor the firewall could be read.
void ConnectionCheck::CheckWindowsNetwork(const CheckFacts& facts) {
    const Firewall& firewall = facts.firewall;
    if (firewall.publicNetwork == Answer::Unknown) {
        // Only when the firewall itself was read: otherwise its line says what could not be read.
        if (firewall.active != Answer::Unknown) {
            Add(Kind::Warning, "network: whether a connected network is marked Public could not be read: " +
                                   Join(firewall.unread, "; "));
        }
        return;
    }
    if (firewall.publicNetwork == Answer::No) {
        Add(Kind::Ok, "network: no connected network is marked Public");
        return;
    }
    const std::string network = "\"" + firewall.publicNetworkName + "\"";
    // True also when no port was checked, since the list of ports not let in is empty then.
    const bool letIn = PortsNotLetIn(facts).empty();
    if (firewall.active == Answer::No || (firewall.active == Answer::Yes && letIn)) {
        // A Public network does no harm when the firewall is off or already lets every checked
        // port in, so this stays an Ok and nobody is told to change the profile.
        Add(Kind::Ok,
            "network: " + network + " is marked Public, and " + ProgramName(facts) + " is let in there all the same");
    } else if (firewall.active == Answer::Yes && firewall.allowedIfPrivate == Answer::Yes) {
        // Here changing the profile is known to help: the ports are not all let in now, and
        // allowedIfPrivate says they would be on a Private network.
        Add(Kind::Problem,
            "network: " + network + " is marked Public, and the Windows firewall lets " + ProgramName(facts) +
                " in on Private networks only",
            "if it is your home network, mark it Private: " + std::string(kMarkPrivate));
    } else {
        // Takes the remaining cases: the firewall's state is unknown, or it is on but a Private
        // network is not known to be enough. The profile may then be only part of the trouble, so
        // this is a warning.
        Add(Kind::Warning,
            "network: " + network + " is marked Public: the Windows firewall lets fewer programs in on Public networks",
            "if it is your home network, mark it Private: " + std::string(kMarkPrivate));
    }
}
