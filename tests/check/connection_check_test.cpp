/*
 * Feeds hand-made CheckFacts to ConnectionCheck and compares its Report(), ExitStatus() and
 * Findings() with what a player should be told. The builders return a fresh baseline by value,
 * GoodWindows() starting from GoodLinux(), and each entry of the table changes a few fields of
 * one. One test pins the whole report of the Linux baseline, order included; the parameterised
 * test then runs the table and looks for the lines each entry names, the exit status and the form
 * of the remaining lines. Nothing is read from the computer the test runs on, so Windows cases run
 * on Linux as well.
 */
#include "check/connection_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The check's lines and status for the computers a player may have: every kind of firewall,
// Windows' profiles and network categories, VPNs, Proton, a taken port. The facts are given here;
// the probes that gather them from this computer have their own suite.

namespace {

using Answer = FirewallStatus::Answer;
using FirewallKind = FirewallStatus::Kind;
using Quibs::Platform::NetAdapter;
using Port = CheckFacts::Port;
using State = CheckFacts::Telemetry::State;
using PluginState = PluginFile::State;
using RegistryState = Quibs::Platform::RegistryString::State;

// The bytes E2 80 94 are the UTF-8 form of the long dash, written as escapes so that the literal
// does not depend on the source file's encoding. The space after \x94 also ends the escape; a
// hexadecimal digit there would be taken into it. The expected lines and the check that a problem
// has its remedy both use this one string.
const std::string kDash = " \xE2\x80\x94 fix: ";

NetAdapter Adapter(const std::string& name, const std::string& address, bool defaultRoute = false,
                   const std::string& description = "") {
    NetAdapter adapter;
    adapter.name = adapter.label = name;
    adapter.description = description.empty() ? name : description;
    adapter.address = address;
    adapter.defaultRoute = defaultRoute;
    return adapter;
}

// These strings are built from one another, and globals of one file are initialised from top to
// bottom, so the folder must stay above the paths that use it. The cases expect the same strings
// back in the report, character for character.
const std::string kEts2Folder = "/home/ana/.local/share/Steam/steamapps/common/Euro Truck Simulator 2";
const std::string kEts2So = kEts2Folder + "/bin/linux_x64/plugins/kvrelay-telemetry.so";
const std::string kWindowsEts2 = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Euro Truck Simulator 2";
// Windows paths use '\' throughout, and the report is expected to show them unchanged, without
// turning the separators round.
const std::string kWindowsDll = kWindowsEts2 + "\\bin\\win_x64\\plugins\\kvrelay-telemetry.dll";
// This file lies outside the game's folder. The game can therefore reach two copies of the plugin,
// this one through the registry and the one in its plugins folder, and the cases treat them apart.
const std::string kSetupDll = "C:\\Program Files\\kvrelay\\kvrelay-telemetry.dll";
// The key contains spaces, which is why the reg delete command in kRepair puts it in quotes.
const std::string kEts2Key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\SCS Software\\Euro Truck Simulator 2\\Plugins";

// The same remedy is expected whether the registry value names a file that is gone or a file that
// is not the plugin, so both cases share this text. It must stay below kEts2Key, which it copies
// while the globals are initialised.
const std::string kRepair =
    "run kvrelay's Setup again, or, if kvrelay is no longer installed, remove the value in a Command Prompt run as "
    "administrator: reg delete \"" +
    kEts2Key + "\" /v kvrelay-telemetry /f";

// The registry value Setup writes for the game, naming a file in the given state.
CheckFacts::PluginValue SetupValue(PluginState file, const std::string& version = "2.4.9") {
    // The value is Found and names kSetupDll whatever the arguments are; only the state of the
    // named file varies. A case about a value that is absent or unreadable overwrites the inner
    // value afterwards.
    CheckFacts::PluginValue value;
    value.game = "Euro Truck Simulator 2";
    value.key = kEts2Key;
    value.name = "kvrelay-telemetry";
    value.value.state = RegistryState::Found;
    value.value.value = kSetupDll;
    value.file = file;
    // A version is kept only for a file that is kvrelay's plugin: SetupValue(Ours, "2.4.7")
    // carries "2.4.7", while SetupValue(Missing) carries an empty version although the default
    // argument is "2.4.9".
    value.version = file == PluginState::Ours ? version : "";
    return value;
}

// A Linux computer on which nothing stands in the way: the block ready, the game with the
// plugin, the port free, one adapter on the home network, no firewall.
CheckFacts GoodLinux() {
    // Most cases start from these facts, so a change here moves many expected lines at once, above
    // all the exact report in NothingInTheWayIsAllOkAndExitsZero.
    CheckFacts facts;
    facts.telemetry.state = State::Ready;
    // The installed plugin's version is compared with this one. Both are "2.4.9" here, which gives
    // an ok line; a plugin of "2.4.8" beside it gives a warning.
    facts.pluginVersion = "2.4.9";
    // The inner braces are one build: its label, its file, whether it reads the registry, the
    // file's state, its version and a reason. The Linux build does not read the registry. Cases
    // reach this entry as gamePlugins[0].builds[0], so its place matters.
    facts.gamePlugins = {{"Euro Truck Simulator 2",
                          kEts2Folder,
                          {{"the game's Linux version", kEts2So, false, PluginState::Ours, "2.4.9", ""}}}};
    // The fields are the role, the number, the state and a reason, which stays empty while nothing
    // failed.
    facts.ports = {{Port::Role::Dashboards, 35000, Port::State::Free, ""}};
    facts.adapters = {Adapter("enp3s0", "192.168.1.20", true)};
    facts.firewall.kind = FirewallKind::None;
    facts.firewall.active = Answer::No;
    // The firewall has a port list of its own beside facts.ports. A port added to one needs its
    // entry in the other, as WithWeb() does, for the firewall line to speak of it.
    facts.firewall.ports = {{35000, Answer::Yes}};
    // The notes are joined with "; " in the order given here and put in parentheses after "none
    // filters incoming connections", so reordering them changes the expected report.
    facts.firewall.notes = {"ufw is not installed", "firewalld is not running",
                            "no nftables rule filters incoming connections"};
    facts.program = "/usr/bin/kvrelay";
    return facts;
}

// The same with the web port asked for too.
CheckFacts WithWeb(CheckFacts facts) {
    // The facts come in as a copy, so this works on top of either baseline. The web port is
    // appended to both lists and is therefore entry 1 in each, which the cases that write ports[1]
    // rely on.
    facts.ports.push_back({Port::Role::Web, 35080, Port::State::Free, ""});
    facts.firewall.ports.push_back({35080, Answer::Yes});
    return facts;
}

// A Windows computer with the firewall on for a Private network and the installer's rules.
CheckFacts GoodWindows() {
    // The telemetry, the port list and the plugin version are kept from the Linux baseline; what
    // differs on Windows is replaced below.
    CheckFacts facts = GoodLinux();
    // On Windows an adapter's name is an identifier no player would recognise. The label set next
    // is what the report has to show: the expected line says "(Wi-Fi)", neither the braces nor the
    // hardware description.
    facts.adapters = {Adapter("{4D36E972}", "192.168.1.20", true, "Intel(R) Wi-Fi 6 AX201 160MHz")};
    facts.adapters[0].label = "Wi-Fi";
    // The whole firewall record is emptied before it is filled, or the Linux notes about ufw and
    // nftables would remain in the Windows facts.
    facts.firewall = {};
    facts.firewall.kind = FirewallKind::Windows;
    facts.firewall.active = Answer::Yes;
    facts.firewall.ports = {{35000, Answer::Yes}};
    facts.firewall.profiles = "Private";
    facts.firewall.notes = {"the Windows firewall is on for the Private network profile"};
    facts.firewall.publicNetwork = Answer::No;
    // This tells whether the program would be let in if the network were Private. Together with
    // publicNetwork it separates a wrong network category from a missing rule.
    facts.firewall.allowedIfPrivate = Answer::Yes;
    facts.program = "C:\\Program Files\\kvrelay\\kvrelay.exe";
    facts.gamePlugins = {{"Euro Truck Simulator 2",
                          kWindowsEts2,
                          {{"the game's Windows version", kWindowsDll, true, PluginState::Ours, "2.4.9", ""}}}};
    // Clearing only the inner value keeps the game, key and name, so the entry is still there but
    // names no file. Cases about the registry replace the whole list with a SetupValue() that is
    // Found.
    facts.pluginValues = {SetupValue(PluginState::Missing)};
    facts.pluginValues[0].value = {};  // not installed with Setup: no value
    return facts;
}

// The Linux computer with the game's plugin in the given state.
CheckFacts LinuxPlugin(PluginState state, const std::string& version = "") {
    // This relies on the baseline having one game with one build. The telemetry block stays ready,
    // which decides how grave a missing plugin is. The version is empty unless given, so a caller
    // passing Ours has to name one.
    CheckFacts facts = GoodLinux();
    facts.gamePlugins[0].builds[0].state = state;
    facts.gamePlugins[0].builds[0].version = version;
    return facts;
}

// The report is compared as a whole, so this is the test that fixes the order of the lines:
// telemetry, port, addresses, firewall, plugin. It also shows that nothing else is said, which the
// table's cases do not check line by line.
TEST(ConnectionCheckTest, NothingInTheWayIsAllOkAndExitsZero) {
    const ConnectionCheck check(GoodLinux());
    EXPECT_EQ(check.Report(),
              "ok: the game's telemetry: the block KVETS2_PLUGIN is there and ready\n"
              "ok: the dashboards' port 35000 is free\n"
              "ok: addresses: enter 192.168.1.20 (enp3s0) and port 35000 in the dashboard; the phone must be on "
              "the same network\n"
              "ok: firewall: none filters incoming connections (ufw is not installed; firewalld is not running; no "
              "nftables rule filters incoming connections)\n"
              "ok: Euro Truck Simulator 2: kvrelay's plugin 2.4.9 is installed for the game's Linux version: \"" +
                  kEts2So + "\"\n");
    EXPECT_EQ(check.ExitStatus(), ConnectionCheck::ExitNoProblem);
}

// One computer and what the check must say about it. The fields are filled by position in Cases(),
// so their order here must match the entries there.
struct Case {
    // It becomes part of the test's name, for which GoogleTest accepts letters and digits and
    // demands that each name be unique within the suite.
    const char* name;
    // A function instead of finished facts: the facts are built when the case runs, and each
    // lambda can start from a baseline and change it in a few statements.
    std::function<CheckFacts()> facts;
    // In this table 1 goes with a report that has at least one problem line, and 0 with one that
    // has nothing worse than warnings.
    int exitStatus;
    // Lines of the report that are not listed here do not fail the case by their wording; they are
    // held only to the general form and the count.
    std::vector<std::string> lines;  // each is a whole line of the report
};

// The table is built once, on the first call, and returned by reference. The instantiation that
// calls it stands below the string constants in this file, so they are ready when the entries copy
// them.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // --- the game's telemetry
        {"BlockNotReady",
         [] {
             CheckFacts facts = GoodLinux();
             // No state of the game is given here, so the remedy has to be the general one: drive,
             // or restart the game. GameWithoutATruck shows the more exact advice when the plugin
             // does tell.
             facts.telemetry.state = State::NotReady;
             return facts;
         },
         1,
         {"problem: the game's telemetry: the block KVETS2_PLUGIN is there, but the game's plugin has not marked "
          "it ready: dashboards would get no values" +
          kDash + "start driving in the game; if the block stays not ready, restart the game"}},
        // --- what the game is doing, where the relay's own plugin says it
        {"GameRunning",
         [] {
             CheckFacts facts = GoodLinux();
             // With a known state of the game, its line is expected in addition to the block's own
             // line and not in its place.
             facts.telemetry.game = {GameState::kRunning, PluginHeader::kEts2, "2.4.9", 0};
             return facts;
         },
         0,
         {"ok: the game's telemetry: the block KVETS2_PLUGIN is there and ready",
          "ok: the game: Euro Truck Simulator 2 is running (telemetry plugin 2.4.9)"}},
        {"GamePaused",
         [] {
             CheckFacts facts = GoodLinux();
             facts.telemetry.game = {GameState::kPaused, PluginHeader::kAts, "2.4.9", 0};
             return facts;
         },
         0,
         {"ok: the game: American Truck Simulator is paused (telemetry plugin 2.4.9): the dashboards show its "
          "values, frozen"}},
        {"GameWithoutATruck",
         [] {
             CheckFacts facts = GoodLinux();
             // The block is not ready here either, as in BlockNotReady, but the game's state gives
             // the cause: there is no truck yet, so the remedy is to take one.
             facts.telemetry.state = State::NotReady;
             facts.telemetry.game = {GameState::kNoTruck, PluginHeader::kEts2, "2.4.9", 0};
             return facts;
         },
         1,
         {"problem: the game: Euro Truck Simulator 2 runs without a truck (telemetry plugin 2.4.9): dashboards "
          "would get no values" +
          kDash + "take a truck and drive in the game"}},
        {"GameNotUpdating",
         [] {
             CheckFacts facts = GoodLinux();
             // The block itself stays Ready. Frames that stopped without a pause must still count
             // as a problem, so a ready block alone is not enough for exit status 0.
             facts.telemetry.game = {GameState::kNotUpdating, PluginHeader::kEts2, "2.4.9", 2};
             return facts;
         },
         1,
         {"problem: the game: Euro Truck Simulator 2 is not updating its telemetry (telemetry plugin 2.4.9): its "
          "frames stopped while it was not paused (the game was closed without unloading the plugin, crashed or "
          "froze)" +
          kDash + "if the game is still open, close it; then start it again"}},
        {"BlockMissing",
         [] {
             CheckFacts facts = GoodLinux();
             // No Proton folder is set, so the line has to end right after "run kvrelay --check
             // again". The newline the test adds to each expected line makes this case fail if the
             // Proton advice were appended here as well.
             facts.telemetry.state = State::Missing;
             return facts;
         },
         1,
         {"problem: the game's telemetry: no block KVETS2_PLUGIN: the game is not running, or its telemetry plugin "
          "is not installed" +
          kDash + "start the game with its telemetry plugin installed, then run kvrelay --check again"}},
        {"BlockMissingWithProtonPrefixes",
         [] {
             CheckFacts facts = GoodLinux();
             facts.telemetry.state = State::Missing;
             // Only this fact differs from BlockMissing. It lengthens the remedy, and the folder
             // is quoted in it as given.
             facts.protonFolder = "/home/ana/.steam/steam/steamapps/compatdata";
             return facts;
         },
         1,
         {"problem: the game's telemetry: no block KVETS2_PLUGIN: the game is not running, or its telemetry plugin "
          "is not installed" +
          kDash +
          "start the game with its telemetry plugin installed, then run kvrelay --check again; Steam's Proton "
          "prefixes are in /home/ana/.steam/steam/steamapps/compatdata: if the game runs under Proton, this "
          "kvrelay sees its telemetry through kvrelay's own plugin (kvrelay --install-plugin puts it into the "
          "game); with another telemetry plugin, run kvrelay.exe in the game's prefix as \"The Windows game "
          "under Proton (Steam Play)\" in the README's \"Playing on Linux\" says"}},
        {"BlockThatMayNotBeRead",
         [] {
             CheckFacts facts = GoodLinux();
             // The braces fill the state, a reason and an empty game record. The reason is
             // expected word for word in parentheses.
             facts.telemetry = {State::AccessDenied, "Permission denied", {}};
             return facts;
         },
         1,
         {"problem: the game's telemetry: the block KVETS2_PLUGIN is there, but this user may not read it "
          "(Permission denied)" +
          kDash + "run kvrelay as the same user as the game"}},
        {"SomethingElseUnderTheName",
         [] {
             CheckFacts facts = GoodLinux();
             // The same place that holds an error text in the case before holds here what was
             // found under the name.
             facts.telemetry = {State::NotSharedMemory, "a FIFO", {}};
             return facts;
         },
         1,
         {"problem: the game's telemetry: something that is not a shared-memory block has the name KVETS2_PLUGIN "
          "(a FIFO)" +
          kDash + "end the program that made it, or remove it, then start the game"}},
        {"BlockTooSmall",
         [] {
             CheckFacts facts = GoodLinux();
             // ProbeTelemetryBlock() reports this state for a block of 100 bytes, for example. The
             // line names the size needed, 253 bytes, so that it tells a short block from a
             // missing one.
             facts.telemetry.state = State::Unreadable;
             return facts;
         },
         1,
         {"problem: the game's telemetry: something has the name KVETS2_PLUGIN, but not 253 bytes of telemetry "
          "that can be read" +
          kDash + "restart the game so that its plugin makes the block afresh"}},
        // --- the game's plugin
        {"PluginOfAnotherVersion",
         [] { return LinuxPlugin(PluginState::Ours, "2.4.8"); },
         0,
         {"warning: Euro Truck Simulator 2: kvrelay's plugin for the game's Linux version is version 2.4.8, not this "
          "kvrelay's 2.4.9: \"" +
          kEts2So + "\"" + kDash + "kvrelay --install-plugin"}},
        {"AnotherProgramsFileOfThePluginsName",
         [] { return LinuxPlugin(PluginState::Other); },
         1,
         {"problem: Euro Truck Simulator 2: \"" + kEts2So +
          "\" is not kvrelay's plugin but another program's file of the same name" + kDash +
          "move it out of the plugins folder, then run kvrelay --install-plugin"}},
        {"AFolderOfThePluginsName",
         [] { return LinuxPlugin(PluginState::NotAFile); },
         1,
         {"problem: Euro Truck Simulator 2: \"" + kEts2So + "\" is a folder, not kvrelay's plugin" + kDash +
          "move it out of the plugins folder, then run kvrelay --install-plugin"}},
        {"PluginUnreadable",
         [] {
             // A file that cannot be read may or may not be the plugin, so this is a warning with
             // exit status 0, and its remedy is conditional. A file known to be another program's
             // is a problem.
             CheckFacts facts = LinuxPlugin(PluginState::Unreadable);
             facts.gamePlugins[0].builds[0].reason = "it cannot be opened";
             return facts;
         },
         0,
         {"warning: Euro Truck Simulator 2: \"" + kEts2So + "\" cannot be read (it cannot be opened)" + kDash +
          "if it is kvrelay's plugin, run kvrelay --install-plugin"}},
        // Something serves the block: the game without the plugin may not be the one played.
        {"PluginMissingWhileTheBlockIsReady",
         [] { return LinuxPlugin(PluginState::Missing); },
         0,
         {"warning: Euro Truck Simulator 2: kvrelay's plugin is not installed for the game's Linux version (no \"" +
          kEts2So + "\")" + kDash + "kvrelay --install-plugin"}},
        {"PluginMissingAndNoBlock",
         [] {
             // The same missing plugin is only a warning while the block is ready. With no block,
             // it is a likely cause and must be a problem. The missing block alone would already
             // give exit status 1, so it is the word "problem" in the expected line that proves
             // the change.
             CheckFacts facts = LinuxPlugin(PluginState::Missing);
             facts.telemetry.state = State::Missing;
             return facts;
         },
         1,
         {"problem: Euro Truck Simulator 2: kvrelay's plugin is not installed for the game's Linux version (no \"" +
          kEts2So + "\")" + kDash + "kvrelay --install-plugin"}},
        {"BothBuildsEachSaid",
         [] {
             CheckFacts facts = GoodLinux();
             // A second build of the same game gets a line of its own: the installed Linux plugin
             // does not excuse the missing Windows one. This build reads the registry, but the
             // facts hold no registry value that could serve it instead.
             facts.gamePlugins[0].builds.push_back({"the game's Windows version",
                                                    kEts2Folder + "/bin/win_x64/plugins/kvrelay-telemetry.dll", true,
                                                    PluginState::Missing, "", ""});
             facts.telemetry.state = State::Missing;
             return facts;
         },
         1,
         {"ok: Euro Truck Simulator 2: kvrelay's plugin 2.4.9 is installed for the game's Linux version: \"" + kEts2So +
              "\"",
          "problem: Euro Truck Simulator 2: kvrelay's plugin is not installed for the game's Windows version (no \"" +
              kEts2Folder + "/bin/win_x64/plugins/kvrelay-telemetry.dll\")" + kDash + "kvrelay --install-plugin"}},
        {"NeitherGameFound",
         [] {
             CheckFacts facts = GoodLinux();
             // Finding no game is a warning, not a problem: the block is ready, so some game is
             // plainly being served, and a game may be installed where Steam does not tell.
             facts.gamePlugins.clear();
             return facts;
         },
         0,
         {"warning: the game's plugin: neither Euro Truck Simulator 2 nor American Truck Simulator was found through "
          "Steam" +
          kDash +
          "if the game is installed elsewhere, name its folder: kvrelay --install-plugin --game-dir \"<the "
          "game's folder>\""}},
        {"AFolderNamedByHandWithoutTheGame",
         [] {
             CheckFacts facts = GoodLinux();
             // The folders were named with --game-dir here instead of being found through Steam,
             // so the remedy speaks of that option.
             facts.gamesNamed = true;
             // An empty game name and no builds describe a folder that does not tell which game it
             // is. The line must then name the folder instead of the game.
             facts.gamePlugins = {{"", "/games/copy", {}}};
             // The sentence is fitted into a line: "The folder ... is not there." becomes "the
             // folder ... is not there", with a small first letter and no full stop, followed by
             // the remedy. This error is the problem behind exit status 1; the folder without
             // builds is only a warning.
             facts.gameErrors = {"The folder \"/games/typo\" given with --game-dir is not there."};
             return facts;
         },
         1,
         {"warning: the game in \"/games/copy\": the folder \"/games/copy\" holds neither bin/linux_x64 nor "
          "bin/win_x64: the game is not fully installed, or this is not the game's folder" +
              kDash + "give the game's folder, the one that holds its bin folder, with --game-dir",
          "problem: the game's plugin: the folder \"/games/typo\" given with --game-dir is not there" + kDash +
              "give the game's folder, the one that holds its bin folder, with --game-dir"}},
        {"WhatSteamsFilesDidNotSay",
         [] {
             CheckFacts facts = GoodLinux();
             // A note is fitted in the same way, so "(a drive not connected?)." loses its full
             // stop but keeps the parenthesis. It has no remedy, which is allowed for a warning.
             facts.gameNotes = {"The Steam library \"/media/usb/SteamLibrary\" is not there (a drive not connected?)."};
             return facts;
         },
         0,
         {"warning: the game's plugin: the Steam library \"/media/usb/SteamLibrary\" is not there (a drive not "
          "connected?)"}},
        // --- Windows: the registry values Setup writes
        {"SetupsValueNamesThePlugin",
         [] {
             CheckFacts facts = GoodWindows();
             // The folder's copy must be set to Missing, as the Windows baseline has it installed;
             // with both copies present the case would be about loading the plugin twice.
             facts.gamePlugins[0].builds[0].state = PluginState::Missing;
             facts.telemetry.state = State::Missing;
             facts.pluginValues = {SetupValue(PluginState::Ours)};
             return facts;
         },
         1,  // for the block alone: the game served through the registry needs no plugin in its folder
         {"ok: Euro Truck Simulator 2: the registry value kvrelay-telemetry under " + kEts2Key +
          " names kvrelay's plugin 2.4.9: \"" + kSetupDll + "\""}},
        {"SetupsValueNamesAMissingFile",
         [] {
             CheckFacts facts = GoodWindows();
             // The plugin in the game's folder is installed and the block is ready, yet a value
             // that names a missing file is still a problem.
             facts.pluginValues = {SetupValue(PluginState::Missing)};
             return facts;
         },
         1,
         {"problem: Euro Truck Simulator 2: the registry value kvrelay-telemetry under " + kEts2Key + " names \"" +
          kSetupDll + "\", which is not there" + kDash + kRepair}},
        {"SetupsValueNamesAnotherFile",
         [] {
             CheckFacts facts = GoodWindows();
             // The file exists this time but is not the plugin. The wording changes, and the
             // remedy stays the one in kRepair.
             facts.pluginValues = {SetupValue(PluginState::Other)};
             return facts;
         },
         1,
         {"problem: Euro Truck Simulator 2: the registry value kvrelay-telemetry under " + kEts2Key + " names \"" +
          kSetupDll + "\", which is not kvrelay's plugin" + kDash + kRepair}},
        {"SetupsValueOfAnotherVersion",
         [] {
             CheckFacts facts = GoodWindows();
             // The folder's copy is taken away so that only the registry's plugin is judged: 2.4.7
             // against kvrelay's own 2.4.9. The remedy is Setup and not --install-plugin, because
             // this copy came from Setup.
             facts.gamePlugins[0].builds[0].state = PluginState::Missing;
             facts.pluginValues = {SetupValue(PluginState::Ours, "2.4.7")};
             return facts;
         },
         0,
         {"warning: Euro Truck Simulator 2: the registry value kvrelay-telemetry under " + kEts2Key +
          " names kvrelay's plugin 2.4.7, not this kvrelay's 2.4.9: \"" + kSetupDll + "\"" + kDash +
          "run the Setup of this kvrelay's version"}},
        {"SetupsValueUnreadable",
         [] {
             CheckFacts facts = GoodWindows();
             facts.pluginValues = {SetupValue(PluginState::Missing)};
             // This overwrites the Found value with a state, an empty value and the system's
             // message. Not knowing what the value names is a warning and needs no remedy.
             facts.pluginValues[0].value = {RegistryState::AccessDenied, "", "Access is denied."};
             return facts;
         },
         0,
         {"warning: Euro Truck Simulator 2: the registry value kvrelay-telemetry under " + kEts2Key +
          " could not be read (Access is denied.)"}},
        {"ThePluginBothInTheFolderAndThroughTheRegistry",
         [] {
             CheckFacts facts = GoodWindows();
             // The baseline already has the plugin in the game's folder, so adding the registry's
             // makes two. The remedy removes the folder's copy and leaves the one Setup installed.
             facts.pluginValues = {SetupValue(PluginState::Ours)};
             return facts;
         },
         0,
         {"warning: Euro Truck Simulator 2: the Windows game loads kvrelay's plugin twice: from \"" + kWindowsDll +
          "\" and from the registry's \"" + kSetupDll + "\"" + kDash +
          "kvrelay --remove-plugin (the registry's, which Setup installed, is enough)"}},
        // --- the ports
        {"DashboardsPortInUse",
         [] {
             CheckFacts facts = GoodLinux();
             // The suggested port is the next number: 35000 is in use, so the command names 35001.
             // The dashboard needs the same change, which the remedy has to say.
             facts.ports[0].state = Port::State::InUse;
             return facts;
         },
         1,
         {"problem: the dashboards' port 35000 is in use (is another kvrelay running?)" + kDash +
          "end the other kvrelay or the program that holds the port, or use another port: kvrelay --port 35001 "
          "(and the same port in the dashboard)"}},
        {"WebPortInUseAndAnotherSuggested",
         [] {
             // Only the web port is taken, so each port must be judged by itself: 35079 is
             // reported free, and 35081 is suggested in place of 35080.
             CheckFacts facts = WithWeb(GoodLinux());
             facts.ports[0].port = 35079;  // the web port is 35080: the suggestion steps over it
             facts.ports[1].state = Port::State::InUse;
             return facts;
         },
         1,
         {"ok: the dashboards' port 35079 is free",
          "problem: the web port 35080 is in use (is another kvrelay running?)" + kDash +
              "end the other kvrelay or the program that holds the port, or use another port: kvrelay --web 35081"}},
        {"PortThatCannotBeOpened",
         [] {
             CheckFacts facts = GoodLinux();
             // A port that failed for another reason gives that reason instead of asking about
             // another kvrelay. The suggestion is again the next number, 81 after 80.
             facts.ports[0] = {Port::Role::Dashboards, 80, Port::State::Failed, "Permission denied"};
             return facts;
         },
         1,
         {"problem: the dashboards' port 80 cannot be opened (Permission denied)" + kDash +
          "use another port: kvrelay --port 81 (and the same port in the dashboard)"}},
        // --- the addresses
        {"VpnOnTheDefaultRoute",
         [] {
             CheckFacts facts = GoodLinux();
             // The adapter with the default route is the VPN, and the address to enter must still
             // be wlan0's. tun0 and eth1 both have addresses beginning with 10, yet one is warned
             // about and the other offered, so the address range alone cannot decide.
             facts.adapters = {Adapter("wlan0", "192.168.1.20"), Adapter("tun0", "10.8.0.5", true),
                               Adapter("docker0", "172.17.0.1"), Adapter("eth1", "10.1.0.9")};
             return facts;
         },
         0,
         {"ok: addresses: enter 192.168.1.20 (wlan0) and port 35000 in the dashboard; the phone must be on the "
          "same network; this computer's other addresses: 10.1.0.9 (eth1)",
          "warning: addresses: 10.8.0.5 (tun0) and 172.17.0.1 (docker0) look like a VPN or a network of virtual "
          "machines, which a phone on the home network cannot reach" +
              kDash +
              "do not enter them; while a VPN is on, it may keep the home network out: pause it, or allow local "
              "network access in its settings"}},
        {"AdapterThatIsDown",
         [] {
             CheckFacts facts = GoodLinux();
             // wlan0 holds the default route and would be the natural choice, so the case fails if
             // the up flag is not looked at. The expected line also ends without naming it among
             // the other addresses.
             facts.adapters = {Adapter("wlan0", "192.168.1.20", true), Adapter("eth0", "192.168.2.7")};
             facts.adapters[0].up = false;  // Wi-Fi off: its last address is still listed by some systems
             return facts;
         },
         0,
         {"ok: addresses: enter 192.168.2.7 (eth0) and port 35000 in the dashboard; the phone must be on the same "
          "network"}},
        {"AdapterNameWithControlCharacters",
         [] {
             CheckFacts facts = GoodLinux();
             // The escape ends at '[', which is no hexadecimal digit, so the name holds a real ESC
             // byte followed by "[2J". Printed raw, it would clear a terminal; the report must
             // show it as the visible characters \x1b.
             facts.adapters = {Adapter("wlan\x1b[2J", "192.168.1.20", true)};
             return facts;
         },
         0,
         {"ok: addresses: enter 192.168.1.20 (wlan\\x1b[2J) and port 35000 in the dashboard; the phone must be on "
          "the same network"}},
        {"OnlyVirtualAdapters",
         [] {
             CheckFacts facts = GoodLinux();
             // An adapter with an address exists, so this is a warning and exit status 0, unlike
             // NoAddressAtAll, although the remedy is the same. The default route does not make
             // wg0 an address to enter.
             facts.adapters = {Adapter("wg0", "10.2.0.2", true)};
             return facts;
         },
         0,
         {"warning: addresses: only VPN or virtual adapters have an address: 10.2.0.2 (wg0)" + kDash +
          "connect this computer to the network the phone is on (Wi-Fi or cable)"}},
        {"NoAddressAtAll",
         [] {
             CheckFacts facts = GoodLinux();
             facts.adapters = {Adapter("enp3s0", "0.0.0.0"), Adapter("wlan0", "169.254.7.1")};
             return facts;
         },
         1,
         {"problem: addresses: no network adapter has an IPv4 address" + kDash +
          "connect this computer to the network the phone is on (Wi-Fi or cable)"}},
        // --- Linux firewalls
        {"UfwThatLetsThePortsIn",
         [] {
             CheckFacts facts = WithWeb(GoodLinux());
             facts.firewall.kind = FirewallKind::Ufw;
             facts.firewall.active = Answer::Yes;
             // When the firewall is known to let the ports in, the line is short and leaves this
             // note out. The ports are already allowed by the baseline and by WithWeb().
             facts.firewall.notes = {"ufw is active (ufw status)"};
             return facts;
         },
         0,
         {"ok: firewall: ufw is active and lets 35000/tcp and 35080/tcp in"}},
        {"UfwThatKeepsTheWebPortOut",
         [] {
             CheckFacts facts = WithWeb(GoodLinux());
             facts.firewall.kind = FirewallKind::Ufw;
             facts.firewall.active = Answer::Yes;
             // Only entry 1, the web port, is kept out. The line and the command must name 35080
             // alone and leave the allowed 35000 out.
             facts.firewall.ports[1].allowed = Answer::No;
             return facts;
         },
         1,
         {"problem: firewall: ufw is active and does not let 35080/tcp in" + kDash + "sudo ufw allow 35080/tcp"}},
        {"UfwWhoseRulesNeedRoot",
         [] {
             CheckFacts facts = WithWeb(GoodLinux());
             facts.firewall.kind = FirewallKind::Ufw;
             facts.firewall.active = Answer::Yes;
             // Rules that could not be read leave the answers Unknown, which must not become a
             // problem: the line is a warning, and the commands are offered under "if it does not
             // let ... in yet".
             facts.firewall.ports = {{35000, Answer::Unknown}, {35080, Answer::Unknown}};
             facts.firewall.notes = {"ufw is enabled (ENABLED=yes in /etc/ufw/ufw.conf)"};
             // What could not be read follows the notes after "could not be read:", so the player
             // sees both what is known and what is not.
             facts.firewall.unread = {"the rules of ufw (ufw status: ERROR: You need to be root to run this script)"};
             return facts;
         },
         0,
         {"warning: firewall: ufw is enabled (ENABLED=yes in /etc/ufw/ufw.conf); could not be read: the rules of "
          "ufw (ufw status: ERROR: You need to be root to run this script)" +
          kDash +
          "if it does not let 35000/tcp and 35080/tcp in yet: sudo ufw allow 35000/tcp && sudo ufw allow 35080/tcp"}},
        {"FirewalldZoneThatKeepsThePortOut",
         [] {
             CheckFacts facts = GoodLinux();
             facts.firewall.kind = FirewallKind::Firewalld;
             facts.firewall.active = Answer::Yes;
             // For firewalld the scope is the zone. It is expected twice, in the line and as
             // --zone=public in the command. The command ends with a reload because a --permanent
             // rule does not reach the running firewall until then.
             facts.firewall.scope = "public";
             facts.firewall.ports[0].allowed = Answer::No;
             return facts;
         },
         1,
         {"problem: firewall: firewalld is active and does not let 35000/tcp in (zone public)" + kDash +
          "sudo firewall-cmd --zone=public --permanent --add-port=35000/tcp && sudo firewall-cmd --reload"}},
        {"NftablesChainThatNamesNeitherPort",
         [] {
             CheckFacts facts = WithWeb(GoodLinux());
             facts.firewall.kind = FirewallKind::Nftables;
             facts.firewall.active = Answer::Yes;
             // For nftables the scope is the family, table and chain, pasted as it stands into
             // "nft insert rule". Insert puts the rule at the head of the chain, ahead of a drop
             // further down.
             facts.firewall.scope = "inet filter input";
             // Neither port is named by a rule, so whether it gets in is not known. Both ports are
             // expected in a single rule, "{ 35000, 35080 }", and not in two commands.
             facts.firewall.ports = {{35000, Answer::Unknown}, {35080, Answer::Unknown}};
             facts.firewall.notes = {"ufw is not installed", "firewalld is not installed",
                                     "nftables filters incoming connections"};
             return facts;
         },
         0,
         {"warning: firewall: ufw is not installed; firewalld is not installed; nftables filters incoming "
          "connections; no rule (chain inet filter input) names 35000/tcp and 35080/tcp" +
          kDash +
          "if it does not let 35000/tcp and 35080/tcp in yet: sudo nft insert rule inet filter input tcp dport { "
          "35000, 35080 } accept (and the same rule in /etc/nftables.conf to keep it)"}},
        {"IptablesThatDropsThePort",
         [] {
             CheckFacts facts = GoodLinux();
             facts.firewall.kind = FirewallKind::Iptables;
             facts.firewall.active = Answer::Yes;
             // For iptables the scope is the chain. The command uses -I, which inserts at the top,
             // because a rule appended after the one that drops would not be reached.
             facts.firewall.scope = "INPUT";
             facts.firewall.ports[0].allowed = Answer::No;
             return facts;
         },
         1,
         {"problem: firewall: iptables is active and does not let 35000/tcp in (chain INPUT)" + kDash +
          "sudo iptables -I INPUT -p tcp --dport 35000 -j ACCEPT"}},
        {"FirewallRulesThatNeedRoot",
         [] {
             CheckFacts facts = GoodLinux();
             // The firewall's kind stays None from the baseline while active is Unknown. The check
             // must not turn this into "none filters incoming connections". With no known firewall
             // to write a command for, the remedy is to run the check as root.
             facts.firewall.active = Answer::Unknown;
             facts.firewall.ports[0].allowed = Answer::Unknown;
             facts.firewall.notes = {"ufw is not installed", "firewalld is not installed"};
             facts.firewall.unread = {
                 "the nftables rules (nft list ruleset: Operation not permitted (you must be root))"};
             return facts;
         },
         0,
         {"warning: firewall: ufw is not installed; firewalld is not installed; could not be read: the nftables "
          "rules (nft list ruleset: Operation not permitted (you must be root))" +
          kDash + "run the check as root (sudo kvrelay --check), which may read it"}},
        // --- Windows
        {"WindowsWithTheInstallersRules",
         [] { return WithWeb(GoodWindows()); },
         0,
         {"ok: addresses: enter 192.168.1.20 (Wi-Fi) and port 35000 in the dashboard; the phone must be on the "
          "same network",
          "ok: firewall: the Windows firewall is on for the Private network profile, and it lets kvrelay.exe take "
          "35000/tcp and 35080/tcp",
          "ok: network: no connected network is marked Public"}},
        {"WindowsFirewallUnderWine",
         [] {
             CheckFacts facts = WithWeb(GoodWindows());
             facts.firewall.active = Answer::Unknown;
             facts.firewall.ports = {{35000, Answer::Unknown}, {35080, Answer::Unknown}};
             // Nothing is known about the firewall, so there is no note to open the line with; it
             // says that the firewall could not be read, followed by the unread entry.
             facts.firewall.notes.clear();
             // With the network's category unknown too, the only line expected here is the
             // firewall's. Its remedy holds one netsh command for each port, joined with '&',
             // which runs both in a Command Prompt.
             facts.firewall.publicNetwork = Answer::Unknown;
             facts.firewall.unread = {
                 "the Windows firewall's settings (INetFwPolicy2 CurrentProfileTypes answered 0x80004001)"};
             return facts;
         },
         0,
         {"warning: firewall: the Windows firewall could not be read: the Windows firewall's settings "
          "(INetFwPolicy2 CurrentProfileTypes answered 0x80004001)" +
          kDash +
          "if the dashboard cannot connect, let kvrelay.exe in: in a Command Prompt run as administrator: netsh "
          "advfirewall firewall add rule name=\"kvrelay dashboards (TCP 35000)\" dir=in action=allow "
          "program=\"C:\\Program Files\\kvrelay\\kvrelay.exe\" protocol=TCP localport=35000 remoteip=localsubnet "
          "profile=any enable=yes & netsh advfirewall firewall add rule name=\"kvrelay web dashboard (TCP 35080)\" "
          "dir=in action=allow program=\"C:\\Program Files\\kvrelay\\kvrelay.exe\" protocol=TCP localport=35080 "
          "remoteip=localsubnet profile=any enable=yes"}},
        {"WindowsWithoutARule",
         [] {
             CheckFacts facts = GoodWindows();
             facts.firewall.ports[0].allowed = Answer::No;
             // Private would not help here either, so the cause is the missing rule and not the
             // network's category. The remedy adds the rule and does not ask the player to change
             // the network.
             facts.firewall.allowedIfPrivate = Answer::No;
             return facts;
         },
         1,
         {"problem: firewall: the Windows firewall is on for the Private network profile, and no rule lets "
          "kvrelay.exe take 35000/tcp" +
          kDash +
          "in a Command Prompt run as administrator: netsh advfirewall firewall add rule name=\"kvrelay dashboards "
          "(TCP 35000)\" dir=in action=allow program=\"C:\\Program Files\\kvrelay\\kvrelay.exe\" protocol=TCP "
          "localport=35000 remoteip=localsubnet profile=any enable=yes"}},
        {"WindowsPromptAllowedPrivateOnNetworkMarkedPublic",
         [] {
             CheckFacts facts = GoodWindows();
             facts.firewall.profiles = "Public";
             facts.firewall.notes = {"the Windows firewall is on for the Public network profile"};
             facts.firewall.ports[0].allowed = Answer::No;
             // The remedy deletes this rule before it adds the new one: in the Windows firewall a
             // rule that blocks wins over one that allows, so adding alone would change nothing.
             facts.firewall.blockingRules = {"kvrelay.exe"};
             facts.firewall.publicNetwork = Answer::Yes;
             facts.firewall.publicNetworkName = "Home 5G";
             // Public now, but let in if the network were Private: this pair gives the second
             // problem line, about the network, beside the firewall's own.
             facts.firewall.allowedIfPrivate = Answer::Yes;
             return facts;
         },
         1,
         {"problem: firewall: the Windows firewall is on for the Public network profile, and its rule "
          "\"kvrelay.exe\" blocks kvrelay.exe" +
              kDash +
              "in a Command Prompt run as administrator: netsh advfirewall firewall delete rule name=\"kvrelay.exe\" "
              "dir=in & netsh advfirewall firewall add rule name=\"kvrelay dashboards (TCP 35000)\" dir=in "
              "action=allow program=\"C:\\Program Files\\kvrelay\\kvrelay.exe\" protocol=TCP localport=35000 "
              "remoteip=localsubnet profile=any enable=yes",
          "problem: network: \"Home 5G\" is marked Public, and the Windows firewall lets kvrelay.exe in on Private "
          "networks only" +
              kDash +
              "if it is your home network, mark it Private: Settings > Network & internet > Wi-Fi (or Ethernet) > "
              "the network's properties > Network profile type: Private network"}},
        {"WindowsBlockingAllIncomingConnections",
         [] {
             CheckFacts facts = GoodWindows();
             facts.firewall.ports[0].allowed = Answer::No;
             // In this mode Windows ignores the rules that allow programs, so a new rule would not
             // help. The remedy is to clear the setting, on the profile named here.
             facts.firewall.blockingAllInbound = {"Private"};
             return facts;
         },
         1,
         {"problem: firewall: the Windows firewall is on for the Private network profile, and it blocks every "
          "incoming connection on the Private network profile" +
          kDash +
          "Windows Security > Firewall & network protection > Private network: clear \"Blocks all incoming "
          "connections, including those in the list of allowed apps\""}},
        {"WindowsPublicNetworkLetInAllTheSame",
         [] {
             CheckFacts facts = GoodWindows();
             // Public alone is no problem. The port is still allowed in the baseline, so the
             // network line is ok and only mentions the category.
             facts.firewall.publicNetwork = Answer::Yes;
             facts.firewall.publicNetworkName = "Cafe";
             return facts;
         },
         0,
         {"ok: network: \"Cafe\" is marked Public, and kvrelay.exe is let in there all the same"}},
        {"WindowsFirewallOff",
         [] {
             CheckFacts facts = GoodWindows();
             facts.firewall.active = Answer::No;
             // With the firewall off, this note is expected as the whole text after "ok: firewall:
             // ". The wording for Linux, "none filters incoming connections", is not used.
             facts.firewall.notes = {"the Windows firewall is off for the Private network profile"};
             return facts;
         },
         0,
         {"ok: firewall: the Windows firewall is off for the Private network profile"}},
    };
    return cases;
}

// GoogleTest needs a fixture type that carries the parameter; it has no state of its own, so cases
// cannot influence one another through it.
class ConnectionCheckCaseTest : public ::testing::TestWithParam<Case> {};

// Beyond the lines a case names, this holds the entire report to its general form, so a new kind
// of line is checked here even when no case lists it.
TEST_P(ConnectionCheckCaseTest, SaysWhatStandsInTheWayAndTheFix) {
    const Case& c = GetParam();
    const ConnectionCheck check(c.facts());
    const std::string report = check.Report();
    for (const std::string& line : c.lines) {
        // The added newline pins the end of the expected line: extra words after it fail the case.
        // On failure the whole report is printed, since the wrong line is usually found next to
        // where the right one should be.
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << "missing:\n" << line << "\nin:\n" << report;
    }
    EXPECT_EQ(check.ExitStatus(), c.exitStatus) << report;
    // One line per item: telemetry, each port, the addresses (and a warning for VPNs), the
    // firewall (and the network on Windows); every line is of one of the three kinds.
    size_t lines = 0;
    // For "ok: a\nok: b\n" the ends found are 5 and 11, and the search from 12 finds nothing and
    // stops the loop. In the step, start must be moved before end is searched again. Text after
    // the last newline would not be counted, so a report that does not end in one fails the count
    // below.
    for (size_t start = 0, end = report.find('\n'); end != std::string::npos;
         start = end + 1, end = report.find('\n', start)) {
        const std::string line = report.substr(start, end - start);
        // rfind with position 0 can match only at the very beginning, which makes it a test for
        // the prefix.
        EXPECT_TRUE(line.rfind("ok: ", 0) == 0 || line.rfind("warning: ", 0) == 0 || line.rfind("problem: ", 0) == 0)
            << line;
        if (line.rfind("problem: ", 0) == 0) {
            // Warnings may come without a remedy, as those for Steam's notes and the unreadable
            // registry value do; a problem may not.
            EXPECT_NE(line.find(kDash), std::string::npos) << "a problem always has its fix: " << line;
        }
        ++lines;
    }
    // A finding must take exactly one line. A line break inside a finding's text, or a finding
    // left out of the report, makes the two numbers differ.
    EXPECT_EQ(lines, check.Findings().size());
}

// The function at the end names each test after its case, such as BlockNotReady, instead of its
// index, so adding an entry in the middle of the table does not rename the others.
INSTANTIATE_TEST_SUITE_P(Computers, ConnectionCheckCaseTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
