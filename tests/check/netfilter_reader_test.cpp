/*
 * Runs NetfilterReader against scripted firewalls instead of the real system. FakeSources holds
 * installed programs, file contents and the answer to each command line; a setup function fills
 * it, the reader's Read queries it, and the returned FirewallStatus is compared with what the case
 * expects. A table of cases drives the main test, which also goes through the recorded commands to
 * see that they were read-only queries. Two further tests cover the notes about firewalls found to
 * be off and the reader's behaviour on random program output.
 */
#include "check/netfilter_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

// The Linux firewalls as the reader sees them, each given by the files and the answers of the
// read-only queries that a computer with that firewall gives (their words as the programs print
// them), for the firewalls this machine does not have.

namespace {

using Answer = FirewallStatus::Answer;
using Kind = FirewallStatus::Kind;
using Output = NetfilterReader::Sources::Output;

// Stands in for the system behind the reader. Each test fills a fresh one before calling Read and
// can look at ran afterwards, so nothing carries over between cases.
class FakeSources : public NetfilterReader::Sources {
public:
    // Full paths, compared exactly: a program put under /usr/sbin is not found under /sbin.
    std::set<std::string> programs;
    std::map<std::string, Output> answers;  // by the command line, words joined by blanks
    std::map<std::string, std::string> files;
    // Listing a path here only sets the denied flag. To act as an unreadable file it must be
    // absent from files, because ReadFile still returns whatever text it finds there.
    std::set<std::string> deniedFiles;
    // Command lines in the order they were run, including those that had no scripted answer.
    std::vector<std::string> ran;

    // Scripting the same command twice keeps the later answer. The leading true marks that the
    // program ran and answered, whatever its exit code, which sets a failure such as exit code 1
    // apart from no answer at all.
    void Answer(const std::string& command, int exitCode, const std::string& text) {
        answers[command] = Output{true, exitCode, text};
    }

    bool IsProgram(const std::string& path) override { return programs.count(path) != 0; }

    Output Run(const std::vector<std::string>& command) override {
        std::string line;
        // Joining loses the word boundaries, so a key must match the reader's command exactly: the
        // full program path, then each argument in order with one blank between them.
        for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
        // Recorded before the lookup, so that a command the case did not foresee is still held to
        // the read-only check.
        ran.push_back(line);
        const auto found = answers.find(line);
        // A command without a script yields a default Output, which the reader reports as "did not
        // answer". A case can therefore imitate a hanging program by leaving its answer out.
        return found == answers.end() ? Output{} : found->second;
    }

    std::optional<std::string> ReadFile(const std::string& path, bool* denied) override {
        *denied = deniedFiles.count(path) != 0;
        // A path that is in neither files nor deniedFiles gives nullopt with denied false, which
        // is how a missing file differs from a forbidden one.
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
};

// These paths serve both as entries in programs and as the first word of the command keys, so the
// two have to agree. The IptablesNeedsRoot case spells out /sbin instead, to cover the other
// directory.
constexpr const char* kUfw = "/usr/sbin/ufw";
constexpr const char* kFirewallCmd = "/usr/bin/firewall-cmd";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kIptables = "/usr/sbin/iptables";
constexpr const char* kIptablesSave = "/usr/sbin/iptables-save";

// What nft -j list ruleset prints for a ruleset with one chain (nftables 1.0.6).
const char* kNftJson =
    "{\"nftables\": [{\"metainfo\": {\"version\": \"1.0.6\", \"release_name\": \"Lester Gooch #5\", "
    "\"json_schema_version\": 1}}, {\"table\": {\"family\": \"inet\", \"name\": \"filter\", \"handle\": 1}}, "
    "{\"chain\": {\"family\": \"inet\", \"table\": \"filter\", \"name\": \"input\", \"handle\": 1, \"type\": "
    "\"filter\", \"hook\": \"input\", \"prio\": 0, \"policy\": \"drop\"}}]}\n";

// Ends just below the column headings, so that a case can append its rule rows directly. Its
// default denies incoming traffic, which decides any port that no row matches.
const char* kUfwHeader =
    "Status: active\n"
    "Logging: on (low)\n"
    "Default: deny (incoming), allow (outgoing), disabled (routed)\n"
    "New profiles: skip\n"
    "\n"
    "To                         Action      From\n"
    "--                         ------      ----\n";

// Makes ufw count as enabled but leaves "status verbose" unscripted: the caller adds that answer.
// The comment and blank lines in the file check that ENABLED is found further down.
void UfwEnabled(FakeSources& s) {
    s.programs.insert(kUfw);
    s.files["/etc/ufw/ufw.conf"] = "# /etc/ufw/ufw.conf\n#\n\nENABLED=yes\n\nLOGLEVEL=low\n";
}

// The program is installed but switched off, so the reader is expected to go on to the next
// firewall.
void UfwDisabled(FakeSources& s) {
    s.programs.insert(kUfw);
    s.files["/etc/ufw/ufw.conf"] = "ENABLED=no\nLOGLEVEL=low\n";
}

// Only the state query is scripted. Zone and port queries stay unanswered until the case adds
// them.
void FirewalldRunning(FakeSources& s) {
    s.programs.insert(kFirewallCmd);
    s.Answer(std::string(kFirewallCmd) + " --state", 0, "running\n");
}

// The text is passed on unchanged, so the same helper serves the JSON ruleset, a blank line and
// random garbage.
void NftRuleset(FakeSources& s, const std::string& ruleset) {
    s.programs.insert(kNft);
    s.Answer(std::string(kNft) + " -j list ruleset", 0, ruleset);
}

// One scripted system and the status expected from it. Kind::None occurs with two meanings that
// active separates: No when no firewall is there, Unknown when one might be but could not be read.
struct Case {
    const char* name;
    // Called on an empty FakeSources, so it has to add every program, file and answer the case
    // relies on.
    std::function<void(FakeSources&)> setUp;
    std::string interfaceName;
    Kind kind;
    Answer active;
    // In the order in which the test asks for the ports, since the results are compared by
    // position.
    std::vector<Answer> ports;  // for 35000 and 35080
    // The firewalld zone that the answers hold for; empty for the other firewalls.
    std::string scope;
    std::string unread;                 // a piece of the first unread phrase; empty: nothing unread
    std::string rules = std::string();  // the rules handed over for the caller to judge
};

const std::vector<Case>& Cases() {
    // Built at the first call and kept for the whole run. The first case sets up nothing at all:
    // with no firewall program found, active is No and both ports count as open.
    static const std::vector<Case> cases = {
        {"NothingInstalled", [](FakeSources&) {}, "", Kind::None, Answer::No, {Answer::Yes, Answer::Yes}, "", ""},
        {"UfwEnabledRulesNeedRoot",
         [](FakeSources& s) {
             // ufw is known to be on from its configuration file alone, so kind and active are
             // settled even though the rules stay out of reach and both ports remain Unknown.
             UfwEnabled(s);
             s.Answer(std::string(kUfw) + " status verbose", 1, "ERROR: You need to be root to run this script\n");
         },
         "",
         Kind::Ufw,
         Answer::Yes,
         {Answer::Unknown, Answer::Unknown},
         "",
         "the rules of ufw (ufw status: ERROR: You need to be root to run this script)"},
        {"UfwConfigurationMayNotBeRead",
         [](FakeSources& s) {
             s.programs.insert(kUfw);
             // Without the file it is open whether ufw is on, so kind stays None, unlike in the
             // case above where the same status query fails.
             s.deniedFiles.insert("/etc/ufw/ufw.conf");
             s.Answer(std::string(kUfw) + " status verbose", 1, "ERROR: You need to be root to run this script\n");
         },
         "",
         Kind::None,
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         "",
         "whether ufw is enabled (/etc/ufw/ufw.conf may not be read)"},
        {"UfwRulesFirstMatchThenDefaultDeny",
         [](FakeSources& s) {
             UfwEnabled(s);
             // Port 35000 matches its plain row. Port 35080 appears only in a (v6) row, which does
             // not count here, so the default deny answers No.
             s.Answer(std::string(kUfw) + " status verbose", 0,
                      std::string(kUfwHeader) +
                          "22/tcp (OpenSSH)           ALLOW IN    Anywhere\n"
                          "35000/tcp                  ALLOW IN    Anywhere\n"
                          "35080/tcp (v6)             ALLOW IN    Anywhere (v6)\n"
                          "35000/tcp (v6)             ALLOW IN    Anywhere (v6)\n");
         },
         "",
         Kind::Ufw,
         Answer::Yes,
         {Answer::Yes, Answer::No},
         "",
         ""},
        {"UfwDenyBeforeAllowAndRangesFromTheNetwork",
         [](FakeSources& s) {
             UfwEnabled(s);
             // The first matching row wins. 35080 meets the DENY row, which names no protocol and
             // so covers tcp, before the range 34000:35100 that also contains it. 35000 lies in
             // that range and is allowed, although the row is limited to wlan0 and one network.
             s.Answer(std::string(kUfw) + " status verbose", 0,
                      std::string(kUfwHeader) +
                          "35080                      DENY IN     Anywhere\n"
                          "34000:35100/tcp on wlan0   ALLOW IN    192.168.1.0/24\n"
                          "53/udp                     ALLOW IN    Anywhere\n");
         },
         "",
         Kind::Ufw,
         Answer::Yes,
         {Answer::Yes, Answer::No},
         "",
         ""},
        {"UfwDefaultAllowAndOutgoingRulesIgnored",
         [](FakeSources& s) {
             UfwEnabled(s);
             // The only row concerns outgoing traffic. Were it taken for an incoming rule, 35000
             // would come out as No instead of following the default allow.
             s.Answer(std::string(kUfw) + " status verbose", 0,
                      "Status: active\nDefault: allow (incoming), allow (outgoing), disabled (routed)\n\n"
                      "To                         Action      From\n"
                      "--                         ------      ----\n"
                      "35000/tcp                  DENY OUT    Anywhere\n");
         },
         "",
         Kind::Ufw,
         Answer::Yes,
         {Answer::Yes, Answer::Yes},
         "",
         ""},
        {"UfwInactiveThenFirewalldZoneOfTheInterface",
         [](FakeSources& s) {
             UfwDisabled(s);
             FirewalldRunning(s);
             s.Answer(std::string(kFirewallCmd) + " --get-zone-of-interface=wlan0", 0, "home\n");
             // The target is not ACCEPT, so it settles nothing and each port has to be asked for
             // separately.
             s.Answer(std::string(kFirewallCmd) + " --info-zone=home", 0, "home (active)\n  target: default\n");
             s.Answer(std::string(kFirewallCmd) + " --zone=home --query-port=35000/tcp", 0, "yes\n");
             // Exit code 1 together with "no" is a proper answer, not a failed query.
             s.Answer(std::string(kFirewallCmd) + " --zone=home --query-port=35080/tcp", 1, "no\n");
         },
         "wlan0",
         Kind::Firewalld,
         Answer::Yes,
         {Answer::Yes, Answer::No},
         "home",
         ""},
        {"FirewalldDefaultZoneWhenTheInterfaceHasNone",
         [](FakeSources& s) {
             FirewalldRunning(s);
             // The failed lookup sends the reader to the default zone, and its text "no zone" must
             // not be taken for a zone name.
             s.Answer(std::string(kFirewallCmd) + " --get-zone-of-interface=eth0", 2, "no zone\n");
             s.Answer(std::string(kFirewallCmd) + " --get-default-zone", 0, "public\n");
             s.Answer(std::string(kFirewallCmd) + " --zone=public --query-port=35000/tcp", 1, "no\n");
             // An exit code other than 0 whose text is not "no" leaves the port Unknown and puts
             // the program's message into unread. Compare 35000 just above, where exit code 1 with
             // "no" gives a firm No.
             s.Answer(std::string(kFirewallCmd) + " --zone=public --query-port=35080/tcp", 11,
                      "Authorization failed.\n");
         },
         "eth0",
         Kind::Firewalld,
         Answer::Yes,
         {Answer::No, Answer::Unknown},
         "public",
         "whether the zone public of firewalld lets 35080/tcp in (firewall-cmd --query-port: Authorization failed.)"},
        {"FirewalldZoneThatAcceptsEverything",
         [](FakeSources& s) {
             FirewalldRunning(s);
             s.Answer(std::string(kFirewallCmd) + " --get-default-zone", 0, "trusted\n");
             // No port query is scripted, so both Yes answers can only come from the ACCEPT
             // target. The empty interface name leads straight to the default zone.
             s.Answer(std::string(kFirewallCmd) + " --info-zone=trusted", 0, "trusted\n  target: ACCEPT\n");
         },
         "",
         Kind::Firewalld,
         Answer::Yes,
         {Answer::Yes, Answer::Yes},
         "trusted",
         ""},
        {"FirewalldThatDoesNotAnswerThenNftNeedsRoot",
         [](FakeSources& s) {
             // Three programs are installed and none yields rules. Only the first unread phrase is
             // compared, so this case also fixes the order: the firewalld problem has to be
             // reported ahead of the one with nft.
             s.programs.insert(kFirewallCmd);  // --state gives nothing in time
             s.programs.insert(kNft);
             s.programs.insert(kIptables);
             s.Answer(std::string(kNft) + " -j list ruleset", 1,
                      "Operation not permitted (you must be root)\n"
                      "netlink: Error: cache initialization failed: Operation not permitted\n");
         },
         "",
         Kind::None,
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         "",
         "whether firewalld is running (firewall-cmd --state: did not answer)"},
        // nftables' and iptables' rules are handed over as printed: the check judges them
        // (tests/check/netfilter_findings*_test.cpp).
        {"NftRulesHandedOver",
         [](FakeSources& s) { NftRuleset(s, kNftJson); },
         "",
         Kind::Nftables,
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         "",
         "",
         kNftJson},
        {"NftThatPrintsNothing",
         [](FakeSources& s) { NftRuleset(s, "\n"); },
         "",
         Kind::None,
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         "",
         "the nftables rules (nft -j list ruleset: ended with status 0)"},
        {"IptablesWhereNftIsNotInstalled",
         [](FakeSources& s) {
             // Both programs are needed: the rules come from iptables-save, and the next case
             // shows that iptables alone leaves them unread. The port answers stay Unknown even
             // though the text names 35000, because judging the rules is left to the caller.
             s.programs.insert(kIptables);
             s.programs.insert(kIptablesSave);
             s.Answer(kIptablesSave, 0,
                      "*filter\n:INPUT DROP [0:0]\n-A INPUT -p tcp -m tcp --dport 35000 -j ACCEPT\nCOMMIT\n");
         },
         "",
         Kind::Iptables,
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         "",
         "",
         "*filter\n:INPUT DROP [0:0]\n-A INPUT -p tcp -m tcp --dport 35000 -j ACCEPT\nCOMMIT\n"},
        {"IptablesWithoutItsSaveProgram",
         [](FakeSources& s) { s.programs.insert(kIptables); },
         "",
         Kind::None,
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         "",
         "the iptables rules (iptables-save is not in /usr/sbin or /sbin)"},
        {"IptablesNeedsRoot",
         [](FakeSources& s) {
             // Nothing is placed in /usr/sbin, so the programs are found only if /sbin is searched
             // too, and the command has to be run with that same path.
             s.programs.insert("/sbin/iptables");
             s.programs.insert("/sbin/iptables-save");
             s.Answer("/sbin/iptables-save", 1,
                      "iptables-save v1.8.9 (nf_tables): Could not fetch rule set generation id: Permission denied "
                      "(you must be root)\n");
         },
         "",
         Kind::None,
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         "",
         "the iptables rules (iptables-save: iptables-save v1.8.9 (nf_tables): Could not fetch rule set"},
    };
    return cases;
}

class NetfilterReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(NetfilterReaderTest, ReadsWhatTheFirewallsSay) {
    const Case& c = GetParam();
    FakeSources sources;
    c.setUp(sources);
    // The ports are passed in the order of Case::ports. The reader works on sources itself, which
    // is why sources.ran can be examined below.
    const FirewallStatus status = NetfilterReader(sources).Read({{35000, 35080}, c.interfaceName, ""});

    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.active, c.active);
    // An ASSERT, because the following lines index the vector and would read past its end if a
    // port were missing.
    ASSERT_EQ(status.ports.size(), 2u);
    EXPECT_EQ(status.ports[0].port, 35000);
    EXPECT_EQ(status.ports[1].port, 35080);
    EXPECT_EQ(status.ports[0].allowed, c.ports[0]);
    EXPECT_EQ(status.ports[1].allowed, c.ports[1]);
    EXPECT_EQ(status.scope, c.scope);
    EXPECT_EQ(status.rules, c.rules);
    // An empty expectation means that nothing at all may be left unread. The front() in the
    // message is evaluated only when the check fails, that is, when the vector has an element.
    if (c.unread.empty()) {
        EXPECT_TRUE(status.unread.empty()) << status.unread.front();
    } else {
        ASSERT_FALSE(status.unread.empty());
        // Searches for a piece instead of comparing the whole phrase, so a case may give just the
        // beginning of a long program message.
        EXPECT_NE(status.unread.front().find(c.unread), std::string::npos) << status.unread.front();
    }
    // Only queries that change nothing.
    for (const std::string& command : sources.ran) {
        // A list of permitted forms: a new query in the reader fails here until its form is added.
        // The slash in "/iptables-save" keeps a call of plain iptables from passing. The blanks in
        // front of the other patterns tie them to the start of an argument.
        const bool readOnly =
            command.find(" status verbose") != std::string::npos || command.find(" --state") != std::string::npos ||
            command.find(" --get-") != std::string::npos || command.find(" --info-zone=") != std::string::npos ||
            command.find(" --query-port=") != std::string::npos || command.find(" list ruleset") != std::string::npos ||
            command.find("/iptables-save") != std::string::npos;
        EXPECT_TRUE(readOnly) << command;
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Firewalls, NetfilterReaderTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// What was read is said, so that the player sees what the answers rest on.
TEST(NetfilterReaderNotesTest, SayWhatWasFoundOff) {
    FakeSources sources;
    UfwDisabled(sources);
    sources.programs.insert(kFirewallCmd);
    // "not running" contains the word "running", so a mere search for that word would take this
    // firewall to be on.
    sources.Answer(std::string(kFirewallCmd) + " --state", 252, "not running\n");
    NftRuleset(sources, kNftJson);
    const FirewallStatus status = NetfilterReader(sources).Read({{35000}, "", ""});
    // What the rules of nftables filter the check says (tests/check/netfilter_findings*_test.cpp).
    const std::vector<std::string> expected = {"ufw is not enabled (ENABLED=no in /etc/ufw/ufw.conf)",
                                               "firewalld is not running"};
    // The whole list is compared: one note for each firewall passed over, in the order they were
    // tried, and none for the nftables rules that were found.
    EXPECT_EQ(status.notes, expected);
}

// Whatever the programs print, the reader answers for every port asked and never fails: text cut
// anywhere, braces that do not match, numbers too long, ranges the wrong way round, lines of
// random bytes. A bounded number of rounds with a fixed seed.
TEST(NetfilterReaderGarbageTest, AnyOutputIsRead) {
    // Fragments from the output of all four firewalls are mixed, so each parser also meets words
    // that belong to another one. Among them are a set that is never closed, a reversed range, a
    // number beyond 32 bits, an empty list element and ranges lacking one end.
    const std::vector<std::string> pieces = {"table",
                                             "inet",
                                             "filter",
                                             "chain",
                                             "input",
                                             "{",
                                             "}",
                                             "type filter hook input priority 0;",
                                             "policy drop;",
                                             "tcp dport",
                                             "{ 22, 35000-",
                                             "35080-35000",
                                             "99999999999",
                                             "accept",
                                             "drop",
                                             "reject",
                                             "jump",
                                             "@set",
                                             "!=",
                                             "Status: active",
                                             "Default: deny (incoming)",
                                             "--",
                                             "ALLOW IN",
                                             "DENY",
                                             "Anywhere",
                                             "(v6)",
                                             "35000/tcp",
                                             "35000:",
                                             ":35000/udp",
                                             " on ",
                                             "-P INPUT DROP",
                                             "-A INPUT",
                                             "-p tcp",
                                             "--dport",
                                             "--dports",
                                             "1,2,,3",
                                             "-j ACCEPT",
                                             "!",
                                             "running",
                                             "yes",
                                             "no",
                                             "target: ACCEPT",
                                             "\t",
                                             "  ",
                                             "\n"};
    // The standard fixes the sequence of mt19937 for a given seed, and taking remainders avoids
    // the library distributions, whose results may differ between implementations. A failing round
    // can thus be repeated elsewhere.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Between 0 and 39 pieces, so empty output is covered too.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            if (random() % 8 == 0) {
                // About one piece in eight is a single byte of any value, including zero and
                // values above 127, with no separator after it, so it can run into the next word.
                text += static_cast<char>(random() % 256);
            } else {
                text += pieces[random() % pieces.size()];
                text += random() % 3 == 0 ? "\n" : "  ";
            }
        }
        FakeSources sources;
        // Each firewall gets 500 of the 2000 rounds. The scripted exit code is 0 throughout, so
        // the text is offered as the output of a successful query.
        switch (round % 4) {
            case 0:
                UfwEnabled(sources);
                sources.Answer(std::string(kUfw) + " status verbose", 0, text);
                break;
            case 1:
                FirewalldRunning(sources);
                // The request names wlan0, but its zone query is left unscripted, so the garbage
                // comes in as the name of the default zone.
                sources.Answer(std::string(kFirewallCmd) + " --get-default-zone", 0, text);
                // The key contains the text unaltered, so this answer is given only if the reader
                // asks with a zone name equal to the whole text. Otherwise the query goes
                // unanswered.
                sources.Answer(std::string(kFirewallCmd) + " --info-zone=" + text, 0, text);
                break;
            case 2:
                NftRuleset(sources, text);
                break;
            case 3:
                sources.programs.insert(kIptables);
                sources.programs.insert(kIptablesSave);
                sources.Answer(kIptablesSave, 0, text);
                break;
        }
        const FirewallStatus status = NetfilterReader(sources).Read({{35000, 35080}, "wlan0", ""});
        // Every requested port needs an entry even when nothing could be understood. The message
        // prints the text that caused a failure.
        ASSERT_EQ(status.ports.size(), 2u) << text;
        // Unread phrases quote what programs print, and a generated text can exceed 1000
        // characters, so the limit checks that the quotation is cut short.
        for (const std::string& unread : status.unread) ASSERT_LE(unread.size(), 400u) << unread;
    }
}

}  // namespace
