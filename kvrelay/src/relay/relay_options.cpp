/*
 * Turns the relay's command line into a RelayOptions value, and builds the texts shown for help,
 * version and usage errors. Parse lets CommandLine walk the arguments against kOptions and hands
 * it a callback that checks each value and stores it; rules that need the whole line come
 * afterwards, and one action is picked last. WithOptionsFile screens the options read from a file,
 * appends them to the arguments and runs the same Parse over both. Nothing here opens a file or a
 * socket: mistakes come back as text in the result.
 */
#include "relay/relay_options.h"

#include <array>
#include <optional>

#include "cli/command_line.h"
#include "text/decimal_number.h"

namespace {

// The names stand without their dashes, as Has and the callback in Parse use them. A new option
// needs its row here, its handling in Parse or Combination, and its lines in HelpText.
constexpr std::array<CommandLine::Option, 7> kOptions = {{
    {"port", CommandLine::Takes::Required},
    {"web", CommandLine::Takes::Optional},
    {"check", CommandLine::Takes::None},
    {"install-plugin", CommandLine::Takes::None},
    {"remove-plugin", CommandLine::Takes::None},
    {"game-dir", CommandLine::Takes::Required},
    {"options-file", CommandLine::Takes::Required},
}};

// What the options that go together with another say when they are given without it, or with one
// they exclude; empty when the line's options fit together.
std::string Combination(const CommandLine& line) {
    const bool install = line.Has("install-plugin");
    const bool remove = line.Has("remove-plugin");
    if (install && remove) {
        return "--install-plugin and --remove-plugin cannot be given together";
    }
    // The list covers each option that would keep the relay from running, so what is left beside
    // --options-file is --port and --web. With several of them on the line, the first in the list
    // is named, not the first typed.
    if (line.Has("options-file")) {
        for (const char* other : {"check", "install-plugin", "remove-plugin", "game-dir"}) {
            if (line.Has(other)) return std::string("--options-file cannot be given with --") + other;
        }
    }
    if (install || remove) {
        const std::string action = install ? "--install-plugin" : "--remove-plugin";
        for (const char* other : {"check", "port", "web"}) {
            if (line.Has(other)) return action + " cannot be given with --" + other;
        }
        // Returning here is what lets --game-dir pass with an install or a removal; the test below
        // would refuse it, since --check is absent.
        return std::string();
    }
    if (line.Has("game-dir") && !line.Has("check")) {
        return "--game-dir goes with --install-plugin, --remove-plugin or --check";
    }
    return std::string();
}

// A TCP port written in decimal digits only, 1 to 65535, in at most five characters.
std::optional<int32_t> ParsePort(const std::string& text) {
    // Both limits count: "65536" has five characters but is out of range, and a longer text is
    // refused for its length.
    const std::optional<int64_t> port = Quibs::ParseDecimal(text, 1, 65535, {.maxLength = 5});
    if (!port) {
        return std::nullopt;
    }
    // The cast loses nothing, as the value is at most 65535.
    return static_cast<int32_t>(*port);
}

}  // namespace

RelayOptions RelayOptions::Parse(std::span<const char* const> arguments) {
    RelayOptions options;
    // The field itself starts at 0, so the default must be in place before the line is read: --web
    // without a value then leaves 35080 standing.
    options.webPort = DefaultWebPort;
    // Each port is checked where it stands, so that the first mistake on the line is the one told.
    auto check = [&options](const std::string& name, const std::optional<std::string>& value) -> std::string {
        // An empty name marks a positional argument, whose text is in value. An empty string
        // returned from this callback means the argument is accepted.
        if (name.empty()) {
            return "unexpected argument '" + *value + "'";
        }
        if (name == "web") {
            options.web = true;
        }
        if (name == "game-dir") {
            if (value->empty()) return "--game-dir needs a folder";
            // Repeats add up in the order given, whereas the file and port options overwrite what
            // was stored before.
            options.gameDirs.push_back(*value);
        }
        if (name == "options-file") {
            if (value->empty()) return "--options-file needs a file";
            options.optionsFile = *value;
        }
        // The has_value test is for --web, whose port may be left out; the option still counts as
        // given, because web was set above.
        if ((name == "port" || name == "web") && value.has_value()) {
            const std::optional<int32_t> parsed = ParsePort(*value);
            if (!parsed) {
                return "'" + *value + "' is not a port for --" + name + " (a whole number from 1 to 65535)";
            }
            (name == "port" ? options.port : options.webPort) = *parsed;
        }
        return std::string();
    };
    CommandLine line;
    line.Parse(arguments, kOptions, CommandLine::DoubleDash::Unknown, check);
    std::string error = line.Error();

    // One port cannot serve both: whichever opened it first would lock the other out, and the
    // banner would name a port no dashboard can reach.
    if (error.empty() && options.web && options.webPort == options.port) {
        error = "the web port and the dashboards' port are both " + std::to_string(options.port) +
                ": give --web another port, or --port another port";
    }
    // Asked only when nothing else is wrong, so an earlier mistake is not replaced by this one.
    if (error.empty()) {
        error = Combination(line);
    }

    // Help and version are tested before the error: "--help --port 0" shows the help, and the
    // error text is not copied into the options.
    if (line.Has("help")) {
        options.action = Action::ShowHelp;
    } else if (line.Has("version")) {
        options.action = Action::ShowVersion;
    } else if (!error.empty()) {
        options.action = Action::UsageError;
        options.error = error;
    } else if (line.Has("check")) {
        // The order of these last three tests does not matter, because Combination has already
        // refused any two of them together. When none matches, the action keeps its default, Run.
        options.action = Action::Check;
    } else if (line.Has("install-plugin")) {
        options.action = Action::InstallPlugin;
    } else if (line.Has("remove-plugin")) {
        options.action = Action::RemovePlugin;
    }
    return options;
}

RelayOptions RelayOptions::WithOptionsFile(std::span<const char* const> arguments, const OptionsFile::Result& file) {
    RelayOptions refused;
    refused.action = Action::UsageError;
    if (!file.error.empty()) {
        refused.error = file.error;
        return refused;
    }
    // What would end the relay at once (so that a service only started it again and again), or
    // read yet another file.
    auto endsAtOnce = [](const std::string& option) {
        // An option matches as a whole or up to an equals sign: "--game-dir=/games" is caught,
        // while "--web=8080" goes through.
        for (const char* name : {"--help", "-h", "--version", "--check", "--install-plugin", "--remove-plugin",
                                 "--game-dir", "--options-file"}) {
            const std::string text = name;
            if (option == text || option.rfind(text + "=", 0) == 0) return true;
        }
        return false;
    };
    std::vector<const char*> all(arguments.begin(), arguments.end());
    // Screened before Parse, where --help or --version would win over any error and end the
    // service without one.
    for (const std::string& option : file.options) {
        if (endsAtOnce(option)) {
            refused.error = "the options file gives " + option +
                            ", which is not for the service: run it in a terminal, and keep only the relay's own "
                            "options (such as --web) in the file";
            return refused;
        }
        // Only the pointer is kept, so the loop must run over references: a copy of the string
        // would be gone before Parse reads it. The strings belong to file, which outlives this
        // call.
        all.push_back(option.c_str());
    }
    RelayOptions options = Parse(all);
    if (options.action == Action::UsageError) options.error = "in the options file: " + options.error;
    return options;
}

std::string RelayOptions::HelpText() {
    // The two default ports are inserted from their constants; option names, the port range and
    // exit statuses are typed by hand and must be kept in step with the code.
    return "Usage: kvrelay [--port N] [--web [PORT]] [--check]\n"
           "  or:  kvrelay [--port N] [--web [PORT]] --options-file FILE\n"
           "  or:  kvrelay --install-plugin [--game-dir DIR]...\n"
           "  or:  kvrelay --remove-plugin [--game-dir DIR]...\n"
           "\n"
           "Relays live truck telemetry from the game's plugin (the shared-memory block\n"
           "KVETS2_PLUGIN) to Kavira dashboards over TCP. At start it shows the address\n"
           "and port to type into the dashboard's connection settings; it runs until it\n"
           "is ended with Ctrl+C or the console is closed.\n"
           "\n"
           "Options:\n"
           "  --port N          listen for dashboards on port N (1 to 65535) instead of\n"
           "                    " +
           std::to_string(DefaultPort) +
           "\n"
           "  --web [PORT]      also serve a dashboard page, a JSON API and a live stream\n"
           "                    for browsers on PORT (default " +
           std::to_string(DefaultWebPort) +
           ")\n"
           "  --check           check what stands between a dashboard and the relay (the\n"
           "                    game's telemetry and plugin, the ports, the addresses, the\n"
           "                    firewall), print one line for each, with the fix for a\n"
           "                    problem, and exit; it starts nothing and changes nothing\n"
           "  --install-plugin  put the game's telemetry plugin that came with kvrelay into\n"
           "                    Euro Truck Simulator 2 and American Truck Simulator, found\n"
           "                    through Steam, say what was done in each game's folder and\n"
           "                    how to see that the game loads it, and exit; a plugin\n"
           "                    already there is updated, another program's file of the\n"
           "                    same name is left alone\n"
           "  --remove-plugin   take kvrelay's plugin out of the games again (only\n"
           "                    kvrelay's own files) and exit\n"
           "  --options-file FILE  more options from FILE, as the user service gives them:\n"
           "                    a line KVRELAY_OPTIONS=--web (see the README); a line it\n"
           "                    cannot take, or an option that ends at once, is a usage\n"
           "                    error; no file, no more options\n"
           "  --game-dir DIR    with --install-plugin, --remove-plugin or --check: the\n"
           "                    game's folder (the one that holds its bin folder), instead\n"
           "                    of looking for the games through Steam; may be given more\n"
           "                    than once\n"
           "  -h, --help        show this help and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "Exit status: 0 when the relay ends normally or after --help or --version;\n"
           "with --check, 0 when it found no problem and 1 when it found one;\n"
           "with --install-plugin, 0 when every game found has the plugin, and with\n"
           "--remove-plugin, 0 when none has it any more; 1 when no game was found or\n"
           "a step failed;\n"
           "2 when the command line is wrong (nothing is started then).\n"
           "\n"
           "Log lines (dashboards connecting, ending and refused, the telemetry block\n"
           "found and lost) go to the system log (the debugger output on Windows), or\n"
           "where QUIBS_DEBUG_OUTPUT says: 'stderr' for standard error, 'file:PATH' to\n"
           "append them to a file.\n";
}

std::string RelayOptions::VersionText() { return CommandLine::VersionText("kvrelay"); }

// The program's name is also spelled out in VersionText and in HelpText's usage lines, so a rename
// has to touch them all.
std::string RelayOptions::UsageText(const std::string& error) { return CommandLine::UsageText("kvrelay", error); }
