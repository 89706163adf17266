#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "relay/options_file.h"
#include "telemetry/dashboard_frame.h"

// The relay's command line, read by a pure function so that every case can be tested without
// starting anything.
//
// All options are optional; run with none, the relay listens on DefaultPort. The line is read
// by CommandLine (command_line.h), whose rules it follows; "--" is no end of options here. "--help"
// and "--version" win over everything else on the line (also over mistakes), so that a user who
// asks for help gets it; a mistake wins over "--check". A positional argument, a bad port, or a
// web port equal to the dashboards' port is a usage error too. "--install-plugin" and
// "--remove-plugin" each stand alone, with "--game-dir" (repeatable) as their only companion:
// given together, with "--check", "--port" or "--web", or "--game-dir" without one of them or
// "--check", the line is a usage error.
class RelayOptions {
public:
    // The port dashboards connect to unless --port says otherwise.
    static constexpr int32_t DefaultPort = DashboardFrame::Port;
    // The port of the browser dashboard and the JSON API (--web) unless --web says otherwise.
    static constexpr int32_t DefaultWebPort = 35080;

    // Exit statuses of the program (documented in the help text).
    static constexpr int ExitOk = 0;                          // ended normally, or --help / --version shown
    static constexpr int ExitUsage = CommandLine::ExitUsage;  // the command line was wrong; nothing was started
    // --check exits with ConnectionCheck's statuses: 0 when it found no problem, 1 otherwise;
    // --install-plugin and --remove-plugin with PluginInstaller's: 0 when done, 1 otherwise.

    enum class Action {
        Run,            // start the relay with the settings below
        ShowHelp,       // print HelpText() on standard output, exit with ExitOk
        ShowVersion,    // print VersionText() on standard output, exit with ExitOk
        UsageError,     // print UsageText(error) on standard error, exit with ExitUsage
        Check,          // check what stands between a dashboard and the relay (port, webPort when
                        // web is set), print one line per item, exit 0 or 1; start nothing
        InstallPlugin,  // put the game's plugin into the games (gameDirs, else found through Steam)
        RemovePlugin,   // take kvrelay's plugin out of them again
    };

    Action action = Action::Run;
    int32_t port = DefaultPort;  // 1 to 65535
    // --web [PORT]: also serve the browser dashboard and the JSON API (web/web_server.h), on
    // webPort (DefaultWebPort unless given).
    bool web = false;
    int32_t webPort = 0;
    // --game-dir DIR, in the order given: the games' folders, instead of looking for the games
    // through Steam (InstallPlugin, RemovePlugin, Check).
    std::vector<std::string> gameDirs;
    // --options-file FILE (Run only; the user service gives it): more options, read from FILE
    // (options_file.h) by WithOptionsFile.
    std::string optionsFile;
    std::string error;  // for UsageError: what was wrong, naming the argument

    // Reads the arguments after the program's name. Pure.
    static RelayOptions Parse(std::span<const char* const> arguments);

    // The arguments (those Parse was given, with --options-file among them) and the options the
    // file gives after them. A file that was refused, or that asks for something that ends at
    // once (--check, --help, --install-plugin, ...: a service would only start it again and
    // again), is a usage error that names the file. Pure.
    static RelayOptions WithOptionsFile(std::span<const char* const> arguments, const OptionsFile::Result& file);

    // The help text: usage, what the relay does, the options and the exit statuses.
    static std::string HelpText();
    // "kvrelay VERSION" and a line feed.
    static std::string VersionText();
    // The usage error's message for standard error: the error and where to find help.
    static std::string UsageText(const std::string& error);
};
