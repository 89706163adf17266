/*
 * Checks how arguments become a RelayOptions value: the action to take, the two ports, the web
 * switch, the game folders and the error text. Most tests are tables whose rows go through the
 * local Parse helper and are then compared field by field. A mistake comes back as
 * Action::UsageError with its message in error, and a request for help or version overrides it.
 * The test of the service's file hands over a ready OptionsFile::Result through WithOptionsFile,
 * so it needs no file on disk. The last test holds the texts shown to the user.
 */
#include "relay/relay_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvrelay_version.h"

namespace {

using Action = RelayOptions::Action;

// Takes the arguments without the program's name: an empty list is a plain start. The span only
// views the vector, which outlives the call even when a caller passes a braced list.
RelayOptions Parse(const std::vector<const char*>& arguments) {
    return RelayOptions::Parse(std::span<const char* const>(arguments.data(), arguments.size()));
}

TEST(RelayOptionsTest, CommandLines) {
    struct Case {
        std::vector<const char*> arguments;
        Action action;
        // Stays at the default 35000 when the value given is refused, as in the row "--port 0
        // --version".
        int32_t port;
        const char* error;
    };
    // --port takes the next argument whatever it starts with, so "-5" is reported as a bad port
    // and not as a missing value or an unknown option. Names must match in full: "--por=1" is
    // unknown, and the message leaves out the "=1". A lone "-" counts as a plain argument. The row
    // "--bogus --help" shows that reading goes on after a mistake, since a later --help must still
    // be seen.
    const Case cases[] = {
        {{}, Action::Run, 35000, ""},
        {{"--port", "35001"}, Action::Run, 35001, ""},
        {{"--port=1"}, Action::Run, 1, ""},
        {{"--port", "65535"}, Action::Run, 65535, ""},
        {{"--port", "40000", "--port", "40001"}, Action::Run, 40001, ""},  // the last one wins
        {{"--help"}, Action::ShowHelp, 35000, ""},
        {{"-h"}, Action::ShowHelp, 35000, ""},
        {{"--version"}, Action::ShowVersion, 35000, ""},
        // Help and version win over mistakes, help over version.
        {{"--bogus", "--help"}, Action::ShowHelp, 35000, ""},
        {{"--version", "--help"}, Action::ShowHelp, 35000, ""},
        {{"--port", "0", "--version"}, Action::ShowVersion, 35000, ""},
        {{"--port", "0"}, Action::UsageError, 35000, "'0' is not a port for --port (a whole number from 1 to 65535)"},
        {{"--port", "65536"},
         Action::UsageError,
         35000,
         "'65536' is not a port for --port (a whole number from 1 to 65535)"},
        {{"--port", "123456"},
         Action::UsageError,
         35000,
         "'123456' is not a port for --port (a whole number from 1 to 65535)"},
        {{"--port", "-5"}, Action::UsageError, 35000, "'-5' is not a port for --port (a whole number from 1 to 65535)"},
        {{"--port", "35000x"},
         Action::UsageError,
         35000,
         "'35000x' is not a port for --port (a whole number from 1 to 65535)"},
        {{"--port="}, Action::UsageError, 35000, "'' is not a port for --port (a whole number from 1 to 65535)"},
        {{"--port"}, Action::UsageError, 35000, "option '--port' needs a value"},
        {{"--help=yes"}, Action::UsageError, 35000, "option '--help' takes no value"},
        {{"--verbose"}, Action::UsageError, 35000, "unknown option '--verbose'"},
        {{"--por=1"}, Action::UsageError, 35000, "unknown option '--por'"},
        {{"-p", "1"}, Action::UsageError, 35000, "unknown option '-p'"},
        {{"35001"}, Action::UsageError, 35000, "unexpected argument '35001'"},
        {{"-"}, Action::UsageError, 35000, "unexpected argument '-'"},
        // The first mistake is the one reported.
        {{"--x", "--port", "0"}, Action::UsageError, 35000, "unknown option '--x'"},
    };
    for (const Case& c : cases) {
        // The rows have no label, so the arguments joined with blanks identify the one that
        // failed.
        std::string line;
        for (const char* argument : c.arguments) line += std::string(argument) + " ";
        SCOPED_TRACE(line);
        const RelayOptions options = Parse(c.arguments);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.error, c.error);
    }
}

// --web takes an optional port: the next argument when it does not start with "-".
TEST(RelayOptionsTest, WebFrontEnd) {
    struct Case {
        std::vector<const char*> arguments;
        Action action;
        // Set as soon as --web is seen, even when its port is then refused: "--web 0" leaves web
        // true and webPort at 35080.
        bool web;
        // Holds 35080 also while web is false, so the number alone does not tell whether the web
        // side is wanted.
        int32_t webPort;
        int32_t port;
        const char* error;
    };
    // In "--web --port 35001" the argument after --web starts with "-", so the web port stays
    // 35080 and --port is read by itself. In "--web http" the next argument is taken as the port
    // and refused, not reported as unexpected. The two ports are compared in their final state:
    // "--port 35080 --web" clashes with the default web port, while "--port 35080" alone runs
    // because web is off. After a clash both fields keep the clashing number.
    const Case cases[] = {
        {{}, Action::Run, false, 35080, 35000, ""},
        {{"--web"}, Action::Run, true, 35080, 35000, ""},
        {{"--web", "8080"}, Action::Run, true, 8080, 35000, ""},
        {{"--web=8081"}, Action::Run, true, 8081, 35000, ""},
        {{"--web", "--port", "35001"}, Action::Run, true, 35080, 35001, ""},
        {{"--port", "35001", "--web", "9000"}, Action::Run, true, 9000, 35001, ""},
        {{"--web", "0"},
         Action::UsageError,
         true,
         35080,
         35000,
         "'0' is not a port for --web (a whole number from 1 to 65535)"},
        {{"--web", "http"},
         Action::UsageError,
         true,
         35080,
         35000,
         "'http' is not a port for --web (a whole number from 1 to 65535)"},
        {{"--web="},
         Action::UsageError,
         true,
         35080,
         35000,
         "'' is not a port for --web (a whole number from 1 to 65535)"},
        // One port cannot serve both the dashboards and the browsers.
        {{"--web", "35000"},
         Action::UsageError,
         true,
         35000,
         35000,
         "the web port and the dashboards' port are both 35000: give --web another port, or --port another port"},
        {{"--web=35000"},
         Action::UsageError,
         true,
         35000,
         35000,
         "the web port and the dashboards' port are both 35000: give --web another port, or --port another port"},
        {{"--port", "8080", "--web", "8080"},
         Action::UsageError,
         true,
         8080,
         8080,
         "the web port and the dashboards' port are both 8080: give --web another port, or --port another port"},
        {{"--port", "35080", "--web"},
         Action::UsageError,
         true,
         35080,
         35080,
         "the web port and the dashboards' port are both 35080: give --web another port, or --port another port"},
        {{"--port", "35080"}, Action::Run, false, 35080, 35080, ""},
        // An earlier mistake is the one reported.
        {{"--web", "x", "--port", "35080"},
         Action::UsageError,
         true,
         35080,
         35080,
         "'x' is not a port for --web (a whole number from 1 to 65535)"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* argument : c.arguments) line += std::string(argument) + " ";
        SCOPED_TRACE(line);
        // The fields are compared for refused lines too, which pins what a mistake leaves behind.
        // In the last row --port comes after the bad --web value and is still applied, so port is
        // 35080 although the error is about 'x'.
        const RelayOptions options = Parse(c.arguments);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.web, c.web);
        EXPECT_EQ(options.webPort, c.webPort);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.error, c.error);
    }
}

// --check runs the connection check on the ports the same options name; help, version and
// mistakes win over it.
TEST(RelayOptionsTest, ConnectionCheck) {
    struct Case {
        std::vector<const char*> arguments;
        Action action;
        int32_t port;
        bool web;
        int32_t webPort;
        const char* error;
    };
    // The place of --check in the line makes no difference, and giving it twice is the same as
    // once. Unlike --web it takes no optional value, so in "--check now" the second word is left
    // over and refused. The rule that the two ports must differ holds here as well: "--check --web
    // 35000" is a usage error, not a check.
    const Case cases[] = {
        {{"--check"}, Action::Check, 35000, false, 35080, ""},
        {{"--check", "--port", "35001"}, Action::Check, 35001, false, 35080, ""},
        {{"--port=35001", "--check"}, Action::Check, 35001, false, 35080, ""},
        {{"--check", "--web"}, Action::Check, 35000, true, 35080, ""},
        {{"--web", "8080", "--check"}, Action::Check, 35000, true, 8080, ""},
        {{"--check", "--check"}, Action::Check, 35000, false, 35080, ""},
        {{"--check", "--help"}, Action::ShowHelp, 35000, false, 35080, ""},
        {{"--check", "--version"}, Action::ShowVersion, 35000, false, 35080, ""},
        {{"--check=yes"}, Action::UsageError, 35000, false, 35080, "option '--check' takes no value"},
        {{"--check", "now"}, Action::UsageError, 35000, false, 35080, "unexpected argument 'now'"},
        {{"--check", "--port", "0"},
         Action::UsageError,
         35000,
         false,
         35080,
         "'0' is not a port for --port (a whole number from 1 to 65535)"},
        {{"--check", "--web", "35000"},
         Action::UsageError,
         35000,
         true,
         35000,
         "the web port and the dashboards' port are both 35000: give --web another port, or --port another port"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* argument : c.arguments) line += std::string(argument) + " ";
        SCOPED_TRACE(line);
        const RelayOptions options = Parse(c.arguments);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.web, c.web);
        EXPECT_EQ(options.webPort, c.webPort);
        EXPECT_EQ(options.error, c.error);
    }
}

// --install-plugin and --remove-plugin stand alone, with the game folders of --game-dir (in the
// order given); --game-dir also goes with --check, and with nothing else.
TEST(RelayOptionsTest, PluginInstallation) {
    struct Case {
        std::vector<const char*> arguments;
        Action action;
        // In the order given, and kept when the combination is refused: --game-dir alone is an
        // error, yet its folder is still in the list.
        std::vector<std::string> gameDirs;
        const char* error;
    };
    // A folder may start with "-", so "--game-dir -odd name" takes it as the value where --web
    // would not. A missing value and an empty one have different messages: "--game-dir" at the end
    // needs a value, "--game-dir=" needs a folder. Repeating --install-plugin is accepted, but
    // pairing it with --remove-plugin is not, and --help or --version still wins over either.
    const Case cases[] = {
        {{"--install-plugin"}, Action::InstallPlugin, {}, ""},
        {{"--remove-plugin"}, Action::RemovePlugin, {}, ""},
        {{"--install-plugin", "--game-dir", "/games/ets2"}, Action::InstallPlugin, {"/games/ets2"}, ""},
        {{"--game-dir=D:\\Games\\ATS", "--remove-plugin", "--game-dir", "-odd name"},
         Action::RemovePlugin,
         {"D:\\Games\\ATS", "-odd name"},
         ""},
        {{"--check", "--game-dir", "/games/ets2"}, Action::Check, {"/games/ets2"}, ""},
        {{"--install-plugin", "--install-plugin"}, Action::InstallPlugin, {}, ""},
        {{"--install-plugin", "--help"}, Action::ShowHelp, {}, ""},
        {{"--remove-plugin", "--remove-plugin", "--version"}, Action::ShowVersion, {}, ""},
        {{"--install-plugin", "--remove-plugin"},
         Action::UsageError,
         {},
         "--install-plugin and --remove-plugin cannot be given together"},
        {{"--install-plugin", "--check"}, Action::UsageError, {}, "--install-plugin cannot be given with --check"},
        {{"--port", "35001", "--remove-plugin"}, Action::UsageError, {}, "--remove-plugin cannot be given with --port"},
        {{"--install-plugin", "--web"}, Action::UsageError, {}, "--install-plugin cannot be given with --web"},
        {{"--game-dir", "/games/ets2"},
         Action::UsageError,
         {"/games/ets2"},
         "--game-dir goes with --install-plugin, --remove-plugin or --check"},
        {{"--install-plugin", "--game-dir"}, Action::UsageError, {}, "option '--game-dir' needs a value"},
        {{"--install-plugin", "--game-dir="}, Action::UsageError, {}, "--game-dir needs a folder"},
        {{"--install-plugin=yes"}, Action::UsageError, {}, "option '--install-plugin' takes no value"},
        {{"--install-plugin", "/games/ets2"}, Action::UsageError, {}, "unexpected argument '/games/ets2'"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* argument : c.arguments) line += std::string(argument) + " ";
        SCOPED_TRACE(line);
        const RelayOptions options = Parse(c.arguments);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.gameDirs, c.gameDirs);
        EXPECT_EQ(options.error, c.error);
    }
}

// The user service's options file (the file's reading is options_file_test.cpp's).
TEST(RelayOptionsTest, OptionsFromTheServicesFile) {
    // The arguments are taken by value, so the span views the lambda's own copy, which lasts for
    // the whole call.
    auto with = [](std::vector<const char*> arguments, OptionsFile::Result file) {
        return RelayOptions::WithOptionsFile(std::span<const char* const>(arguments.data(), arguments.size()), file);
    };
    // Stands for a file that exists, with either options or an error in it. A missing file is the
    // default Result used further down.
    auto file = [](std::vector<std::string> options, std::string error = "") {
        OptionsFile::Result result;
        result.found = true;
        result.options = std::move(options);
        result.error = std::move(error);
        return result;
    };
    const std::vector<const char*> service = {"--options-file", "/home/ana/.config/kvrelay/options"};
    // With the command line alone the path is noted and the action is a normal run; what the file
    // says comes in separately, as a Result.
    EXPECT_EQ(Parse(service).optionsFile, "/home/ana/.config/kvrelay/options");
    EXPECT_EQ(Parse(service).action, Action::Run);

    const RelayOptions web = with(service, file({"--web", "--port", "35001"}));
    EXPECT_EQ(web.action, Action::Run);
    EXPECT_TRUE(web.web);
    EXPECT_EQ(web.port, 35001);
    EXPECT_EQ(with(service, OptionsFile::Result{}).action, Action::Run) << "no file, no more options";

    // What would end the relay at once: a service would only start it again and again.
    for (const char* quick : {"--check", "--help", "--version", "--install-plugin", "--remove-plugin"}) {
        // --web comes first to show that the option is refused wherever it stands. On a command
        // line "--web --help" would show the help; from the file it must be a usage error, and the
        // message names the option.
        const RelayOptions refused = with(service, file({"--web", quick}));
        EXPECT_EQ(refused.action, Action::UsageError) << quick;
        EXPECT_EQ(refused.error, std::string("the options file gives ") + quick +
                                     ", which is not for the service: run it in a terminal, and keep only the "
                                     "relay's own options (such as --web) in the file")
            << quick;
    }
    const RelayOptions wrong = with(service, file({"--bogus"}));
    EXPECT_EQ(wrong.action, Action::UsageError);
    // rfind with position 0 can only match at the very start, so this tests for a prefix and
    // leaves the rest of the message open. The prefix tells the user that the mistake is in the
    // file and not on the command line.
    EXPECT_EQ(wrong.error.rfind("in the options file: ", 0), 0u) << wrong.error;
    // An error from reading the file is passed on word for word, without the prefix above, since
    // it already names the file and the line.
    EXPECT_EQ(with(service, file({}, "the options file F, line 2: 'x' is not an options line")).error,
              "the options file F, line 2: 'x' is not an options line");
    // The file cannot send the relay on to another options file.
    EXPECT_EQ(with(service, file({"--options-file=/tmp/other"})).action, Action::UsageError);

    // With --options-file only the service's kind of run is possible, so --check is refused on the
    // command line just as it is inside the file.
    EXPECT_EQ(Parse({"--options-file", "F", "--check"}).error, "--options-file cannot be given with --check");
    EXPECT_EQ(Parse({"--options-file="}).error, "--options-file needs a file");
}

TEST(RelayOptionsTest, TextsForTheUser) {
    // Built from the same macro as the program's version, so a new version number needs no change
    // here.
    EXPECT_EQ(RelayOptions::VersionText(), std::string("kvrelay ") + KVRELAY_VERSION + "\n");
    // The caller passes the bare message; the program's name, the line ends and the hint are added
    // by UsageText.
    EXPECT_EQ(RelayOptions::UsageText("unknown option '--x'"),
              "kvrelay: unknown option '--x'\nTry 'kvrelay --help'.\n");
    const std::string help = RelayOptions::HelpText();
    // The usage line must be the very first one, and its line end is part of the match, so nothing
    // may follow on that line.
    EXPECT_EQ(help.rfind("Usage: kvrelay [--port N] [--web [PORT]] [--check]\n", 0), 0u);
    // The parts are looked for anywhere in the text and in no set order. The layout may change,
    // but the options, both default ports and the exit statuses must stay mentioned.
    for (const char* part :
         {"--port N", "35000", "--web [PORT]", "35080", "--check", "--help", "--version", "Exit status: 0",
          "with --check, 0 when it found no problem and 1 when it found one", "2 when the command line",
          "kvrelay --install-plugin [--game-dir DIR]...", "kvrelay --remove-plugin [--game-dir DIR]...",
          "--game-dir DIR", "with --install-plugin, 0 when every game found has the plugin"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
    // Fits an 80-column console without wrapping.
    size_t start = 0;
    // end - start is the length without the line end, so 79 characters pass and 80 fail. The step
    // moves start past the line end before it searches again; in the other order the search would
    // find the same line end forever. Text after the last line end is not measured.
    for (size_t end = help.find('\n'); end != std::string::npos; start = end + 1, end = help.find('\n', start)) {
        EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
    }
}

}  // namespace
