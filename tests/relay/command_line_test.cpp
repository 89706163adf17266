#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kvrelay_version.h"

namespace {

using Takes = CommandLine::Takes;
using DoubleDash = CommandLine::DoubleDash;

constexpr std::array<CommandLine::Option, 3> kOptions = {{
    {"name", Takes::Required},
    {"web", Takes::Optional},
    {"loop", Takes::None},
}};

// The rules the relay and the tools share, read the way each of them reads its line: what was
// given (each option given as "name=value;", then the positional arguments as "[argument]")
// and the first mistake.
TEST(CommandLineTest, ReadsTheSharedRules) {
    struct Case {
        std::vector<const char*> arguments;
        DoubleDash doubleDash;
        const char* given;
        const char* error;
    };
    const Case cases[] = {
        {{}, DoubleDash::EndsOptions, "", ""},
        {{"--name", "a", "--name=b"}, DoubleDash::EndsOptions, "name=b;", ""},  // the last value wins
        {{"--name", "--loop"}, DoubleDash::EndsOptions, "name=--loop;", ""},    // a required value is the next argument
        {{"--name="}, DoubleDash::EndsOptions, "name=;", ""},
        {{"--web", "8080"}, DoubleDash::EndsOptions, "web=8080;", ""},
        {{"--web", "-x"}, DoubleDash::EndsOptions, "web=;", "unknown option '-x'"},
        {{"--web", "--loop"}, DoubleDash::EndsOptions, "web=;loop=;", ""},
        {{"--web=-1"}, DoubleDash::EndsOptions, "web=-1;", ""},
        {{"-h", "a", "-", ""}, DoubleDash::EndsOptions, "help=;[a][-][]", ""},
        {{"a", "--", "--loop", "-h"}, DoubleDash::EndsOptions, "[a][--loop][-h]", ""},
        {{"--", "--loop"}, DoubleDash::Unknown, "loop=;", "unknown option '--'"},
        {{"--=x"}, DoubleDash::EndsOptions, "", "unknown option '--'"},
        {{"---loop"}, DoubleDash::EndsOptions, "", "unknown option '---loop'"},
        {{"-hx"}, DoubleDash::EndsOptions, "", "unknown option '-hx'"},
        {{"--name"}, DoubleDash::EndsOptions, "", "option '--name' needs a value"},
        {{"--loop=1"}, DoubleDash::EndsOptions, "", "option '--loop' takes no value"},
        // Every program takes --help and --version, flags.
        {{"--version", "--help"}, DoubleDash::EndsOptions, "help=;version=;", ""},
        {{"--version=1"}, DoubleDash::EndsOptions, "", "option '--version' takes no value"},
        // Reading goes on after a mistake, which stays the first one.
        {{"--x", "--loop=1", "--help", "a"}, DoubleDash::EndsOptions, "help=;[a]", "unknown option '--x'"},
        {{"--loop=1", "--x"}, DoubleDash::EndsOptions, "", "option '--loop' takes no value"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* argument : c.arguments) line += std::string("'") + argument + "' ";
        SCOPED_TRACE(line);
        CommandLine commandLine;
        EXPECT_EQ(commandLine.Parse(c.arguments, kOptions, c.doubleDash), std::string(c.error).empty());
        std::string given;
        for (const char* option : {"name", "web", "loop", "help", "version"}) {
            if (commandLine.Has(option)) given += std::string(option) + "=" + commandLine.Value(option) + ";";
        }
        for (const std::string& positional : commandLine.Positionals()) given += "[" + positional + "]";
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(commandLine.Error(), c.error);
    }
}

// The caller's check sees every option and positional argument in order, and what it refuses
// counts as a mistake in its place on the line.
TEST(CommandLineTest, CallerCheckIsAMistakeInItsPlace) {
    std::vector<std::string> seen;
    const CommandLine::Check check = [&seen](const std::string& name, const std::optional<std::string>& value) {
        seen.push_back(name + (value ? "=" + *value : ""));
        return value == "bad" ? "'bad' for " + (name.empty() ? std::string("a positional argument") : "--" + name)
                              : std::string();
    };
    const std::vector<const char*> arguments = {"--web", "--name", "bad", "--x", "bad", "--web=bad"};
    CommandLine commandLine;
    EXPECT_FALSE(commandLine.Parse(arguments, kOptions, DoubleDash::EndsOptions, check));
    EXPECT_EQ(commandLine.Error(), "'bad' for --name");
    EXPECT_EQ(seen, (std::vector<std::string>{"web", "name=bad", "=bad", "web=bad"}));
    EXPECT_EQ(commandLine.Value("web"), "bad");

    const std::vector<const char*> positionalFirst = {"bad", "--x"};
    EXPECT_FALSE(commandLine.Parse(positionalFirst, kOptions, DoubleDash::EndsOptions, check));
    EXPECT_EQ(commandLine.Error(), "'bad' for a positional argument");
}

TEST(CommandLineTest, TextsForTheUser) {
    EXPECT_EQ(CommandLine::UsageText("kvsim", "no mode given"), "kvsim: no mode given\nTry 'kvsim --help'.\n");
    EXPECT_EQ(CommandLine::VersionText("kvmon"), std::string("kvmon ") + KVRELAY_VERSION + "\n");
}

}  // namespace
