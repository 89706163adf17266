/*
 * Turns the command line into a RelayOptions value and builds the help, version and usage-error
 * texts. Parse walks the arguments once: it looks each name up in kOptions, settles whether the
 * option has a value, then applies it. It carries on after a mistake and keeps only the first
 * message, so a later --help or --version still takes effect. Nothing is printed or started here;
 * the outcome is left in the action and error fields.
 */
#include "relay_options.h"

#include <array>
#include <cstring>
#include <optional>

#include "kvrelay_version.h"
#include "web/web_server.h"

namespace {

enum class Value {
    None,      // a flag
    Required,  // "--name VALUE" or "--name=VALUE"
    Optional,  // "--name", "--name VALUE" (when VALUE does not start with "-") or "--name=VALUE"
};

struct OptionSpec {
    const char* name;  // without the leading "--"
    Value value;
};

// Parse refuses a name that is missing from this table. A name added here has no effect until the
// chain of name comparisons in Parse handles it too.
constexpr std::array<OptionSpec, 5> kOptions = {{
    {"port", Value::Required},
    {"web", Value::Optional},
    {"check", Value::None},
    {"help", Value::None},
    {"version", Value::None},
}};

// The result points into the constant table, so it stays valid for the whole run; null means there
// is no such option. Matching is exact and case-sensitive, and abbreviations are not accepted.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& option : kOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// A TCP port written in decimal digits only, 1 to 65535.
std::optional<int32_t> ParsePort(const std::string& text) {
    // Five digits cap the number at 99999, so the sum below cannot overflow. Leading zeros count
    // toward the limit: "00080" gives 80, but "000080" is refused.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

RelayOptions RelayOptions::Parse(std::span<const char* const> arguments) {
    RelayOptions options;
    options.webPort = WebServer::DefaultPort;
    bool help = false;
    bool version = false;
    bool check = false;
    std::string firstError;
    auto fail = [&firstError](std::string message) {
        if (firstError.empty()) {
            firstError = std::move(message);
        }
    };

    for (size_t i = 0; i < arguments.size(); ++i) {
        // A null entry becomes an empty argument, which is then reported as unexpected.
        const std::string argument = arguments[i] != nullptr ? arguments[i] : "";
        if (argument == "-h") {
            help = true;
            continue;
        }
        // A long option needs at least one character after its dashes. "--" and "-x" are reported
        // as unknown options, a lone "-" or a plain word as an unexpected argument.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            fail(argument.size() > 1 && argument[0] == '-' ? "unknown option '" + argument + "'"
                                                           : "unexpected argument '" + argument + "'");
            continue;
        }
        const size_t equals = argument.find('=');
        // For "--port=5000" the equals sign is at index 6, so the name is the 4 characters from
        // index 2 and the value is "5000". "--web=" yields a value that is present but empty,
        // which ParsePort refuses.
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionSpec* option = FindOption(name);
        if (option == nullptr) {
            fail("unknown option '--" + name + "'");
            continue;
        }
        std::optional<std::string> value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (option->value == Value::Required && i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like: "--port --web" complains that
            // '--web' is not a port and does not turn the web server on.
            value = arguments[++i] != nullptr ? arguments[i] : "";
        } else if (option->value == Value::Optional && i + 1 < arguments.size() && arguments[i + 1] != nullptr &&
                   arguments[i + 1][0] != '-') {
            // Advancing i consumes the value, so the loop does not meet it again as an argument of
            // its own. In "--web --check" the dash keeps --check a separate option.
            value = arguments[++i];
        }
        if (option->value == Value::None && value.has_value()) {
            fail("option '--" + name + "' takes no value");
            continue;
        }
        if (option->value == Value::Required && !value.has_value()) {
            fail("option '--" + name + "' needs a value");
            continue;
        }

        if (name == "help") {
            help = true;
        } else if (name == "version") {
            version = true;
        } else if (name == "check") {
            check = true;
        } else if (name == "port") {
            const std::optional<int32_t> port = ParsePort(*value);
            if (!port) {
                fail("'" + *value + "' is not a port for --port (a whole number from 1 to 65535)");
                continue;
            }
            // When an option is repeated, the last valid port wins.
            options.port = *port;
        } else if (name == "web") {
            // A bare --web keeps the default port assigned at the top of Parse.
            options.web = true;
            if (value.has_value()) {
                const std::optional<int32_t> port = ParsePort(*value);
                if (!port) {
                    fail("'" + *value + "' is not a port for --web (a whole number from 1 to 65535)");
                    continue;
                }
                options.webPort = *port;
            }
        }
    }

    // One port cannot serve both: whichever opened it first would lock the other out, and the
    // banner would name a port no dashboard can reach.
    if (firstError.empty() && options.web && options.webPort == options.port) {
        // Compared after the loop because the two options may come in either order. The web
        // default takes part too, so a bare --web clashes with a --port set to that same number.
        fail("the web port and the dashboards' port are both " + std::to_string(options.port) +
             ": give --web another port, or --port another port");
    }

    // The order sets the precedence: help beats version, both beat a usage error, and an error
    // beats --check. "--check --bogus" is thus a usage error, while "--bogus --help" shows the
    // help and leaves the error text unset.
    if (help) {
        options.action = Action::ShowHelp;
    } else if (version) {
        options.action = Action::ShowVersion;
    } else if (!firstError.empty()) {
        options.action = Action::UsageError;
        options.error = firstError;
    } else if (check) {
        options.action = Action::Check;
    }
    return options;
}

std::string RelayOptions::HelpText() {
    return "Usage: kvrelay [--port N] [--web [PORT]] [--check]\n"
           "\n"
           "Relays live truck telemetry from the game's plugin (the shared-memory block\n"
           "KVETS2_PLUGIN) to Kavira dashboards over TCP. At start it shows the address\n"
           "and port to type into the dashboard's connection settings; it runs until it\n"
           "is ended with Ctrl+C or the console is closed.\n"
           "\n"
           "Options:\n"
           "  --port N      listen for dashboards on port N (1 to 65535) instead of " +
           std::to_string(DefaultPort) +
           "\n"
           "  --web [PORT]  also serve a dashboard page, a JSON API and a live stream for\n"
           "                browsers on PORT (default " +
           std::to_string(WebServer::DefaultPort) +
           ")\n"
           "  --check       check what stands between a dashboard and the relay (the\n"
           "                game's telemetry, the ports, the addresses, the firewall),\n"
           "                print one line for each, with the fix for a problem, and\n"
           "                exit; it starts nothing and changes nothing\n"
           "  -h, --help    show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Exit status: 0 when the relay ends normally or after --help or --version;\n"
           "with --check, 0 when it found no problem and 1 when it found one;\n"
           "2 when the command line is wrong (nothing is started then).\n"
           "\n"
           "Log lines (dashboards connecting, ending and refused, the telemetry block\n"
           "found and lost) go to the system log (the debugger output on Windows), or\n"
           "where QUIBS_DEBUG_OUTPUT says: 'stderr' for standard error, 'file:PATH' to\n"
           "append them to a file.\n";
}

std::string RelayOptions::VersionText() { return std::string("kvrelay ") + KVRELAY_VERSION + "\n"; }

std::string RelayOptions::UsageText(const std::string& error) {
    return "kvrelay: " + error + "\nTry 'kvrelay --help'.\n";
}
