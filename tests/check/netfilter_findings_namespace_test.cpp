/*
 * Runs a table of rulesets through the whole path from loaded rules to printed advice, and
 * compares the report's firewall lines and exit status as one string. For a case, the test writes
 * the ruleset to a temporary file, loads it in a fresh network namespace, and there probes the
 * firewall, puts the answer into facts that are otherwise in order and renders the findings.
 * Loading and probing have to happen in the same namespace, in that order, or the probe would see
 * other rules. The expected text includes rule handles and complete fix commands, so a change of
 * wording, of grouping or of the order of lines shows up here as well as a wrong verdict.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "check/connection_check.h"
#include "check/firewall_check_fixture.h"
#include "platform/net_adapters.h"
#include "check/firewall_probe.h"
#include "support/network_namespace.h"
#include "support/temp_dir.h"

// The check's firewall lines for real nftables rulesets: each loaded with `nft -f` in a network
// namespace of the test's own (rules belong to a network namespace: the machine's own are never
// touched), read there as the check reads them (check/firewall_probe.h, `nft -j list
// ruleset`) and judged for the dashboards' port 35000 and the web port 35080.

namespace {

// The three escaped bytes are a long dash in UTF-8. The space after the last one is needed: a hex
// escape runs on over hex digits, so an "f" directly behind it would be taken into the number.
const std::string kDash = " \xE2\x80\x94 fix: ";
// Follows each fix command expected below, since nft insert changes only the rules now loaded and
// they are gone after a restart unless the file has them too. The singular "rule" fits even where
// both ports are kept out, because one insert with the set { 35000, 35080 } covers them.
const std::string kKeep = " (and the same rule in /etc/nftables.conf to keep it)";
const std::string kKeepAll = " (and the same rules in /etc/nftables.conf to keep them)";

// Where ufw or firewalld are installed they decide before nftables: NetfilterReader's own suite
// covers them.
bool OnlyNftables() {
    // Being present is enough to rule the machine out; whether the other firewall is switched on
    // is not asked. The expected text depends on it too: the cases without a filtering rule want
    // the words "ufw is not installed; firewalld is not installed".
    for (const char* path : {"/usr/sbin/ufw", "/usr/bin/firewall-cmd", "/etc/ufw/ufw.conf"}) {
        if (::access(path, F_OK) == 0) return false;
    }
    // Needs permission to execute, not mere presence, because nft both loads the ruleset and lists
    // it again.
    return ::access("/usr/sbin/nft", X_OK) == 0;
}

// The check's lines about the firewall, each ended by "\n", for the rules read in this namespace,
// on a computer where nothing else is in the way; then the check's exit status.
std::string FirewallLines() {
    // Starting from facts with the block ready, the ports free and an adapter present leaves the
    // firewall as what decides the exit status, so the number at the end can be checked along with
    // the lines.
    CheckFacts facts = Quibs::Testing::OnlyTheFirewallInTheWay();
    // Has to run inside the namespace that holds the case's rules, hence the call from the
    // function handed to RunInNetworkNamespace. Called from the test body it would read the
    // machine's own ruleset. The ports are given in the order in which the expected lines name
    // them.
    facts.firewall = ProbeFirewall({{35000, 35080}, "", ""});
    return Quibs::Testing::FirewallLines(facts);
}

// One ruleset with what the report must say of it. The members are filled by position in the
// table, so their order here is the order of the values there.
struct Case {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores; GoogleTest refuses others.
    const char* name;
    std::string ruleset;             // as nft -f reads it
    // Without the line ends, which the test adds. Ports with the same answer for the same reason
    // share a line ("35000/tcp and 35080/tcp"); otherwise 35000 comes before 35080.
    std::vector<std::string> lines;  // the firewall's lines, in order
    // 1 as soon as one line is a problem, 0 when there are only ok and warning lines. A source
    // network rule for 35000 gives a warning, but the policy keeps 35080 out, so that case ends
    // with 1.
    int exitStatus;                  // the check's, with nothing else in the way
};

// The handles in the expected lines follow from how nft numbers things within a table: named sets
// and chains first, then the rules in order, with an anonymous set or map taking a number just
// before its rule. With two named sets (1, 2), one chain (3) and three rules (4, 5, 6), the rule
// on @opened is handle 6. In the verdict map case the chain is 1, the state map 2, its rule 3, the
// port map 4 and its rule 5. Adding a rule, chain or set to a case can therefore shift the handle
// it expects.
const std::vector<Case>& Cases() {
    // The verdicts follow netfilter's own rules. Within a chain the first final verdict wins, so a
    // reject ahead of an accept keeps the port out. An accept ends only the current base chain: a
    // later one, such as priority 10 after priority 0, can still drop. Letting a port in also
    // takes the packets after the first, so accepting only "ct state new" under a drop policy is a
    // problem. A range counts by its bounds: 34000-35010 holds 35000 but not 35080. Fixes go into
    // the base chain, where insert puts them ahead of its jumps.
    static const std::vector<Case> cases = {
        {"NothingLoaded",
         "",
         {"ok: firewall: none filters incoming connections (ufw is not installed; firewalld is not installed; no "
          "nftables rule filters incoming connections)"},
         0},
        {"PreroutingChainDropsTheDashboardsPort",
         "table inet filter {\n"
         "  chain prerouting {\n"
         "    type filter hook prerouting priority -300; policy accept;\n"
         "    tcp dport 35000 drop\n"
         "  }\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy accept;\n"
         "  }\n"
         "}\n",
         {"problem: firewall: nftables is active and does not let 35000/tcp in: kept out by rule handle 3 of chain "
          "inet filter prerouting" +
              kDash + "sudo nft insert rule inet filter prerouting tcp dport 35000 accept" + kKeep,
          "ok: firewall: nftables is active and lets 35080/tcp in (chain inet filter prerouting)"},
         1},
        {"RawPreroutingOfIptablesNftDrops",
         "table ip raw {\n"
         "  chain PREROUTING {\n"
         "    type filter hook prerouting priority raw; policy accept;\n"
         "    tcp dport 35080 counter drop\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain ip raw PREROUTING)",
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by rule handle 2 of chain ip "
          "raw PREROUTING" +
              kDash + "sudo nft insert rule ip raw PREROUTING tcp dport 35080 accept" + kKeep},
         1},
        {"MangleAndNatPrerouting",
         "table ip mangle {\n"
         "  chain PREROUTING {\n"
         "    type filter hook prerouting priority mangle; policy accept;\n"
         "    meta l4proto tcp th dport 35000 meta mark set 1\n"
         "  }\n"
         "}\n"
         "table ip nat {\n"
         "  chain PREROUTING {\n"
         "    type nat hook prerouting priority dstnat; policy accept;\n"
         "    tcp dport 35080 redirect to :8080\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain ip nat PREROUTING)",
          "warning: firewall: nftables is active; whether it lets 35080/tcp in cannot be told: it depends on rule "
          "handle 2 of chain ip nat PREROUTING, which sends it elsewhere (redirect)" +
              kDash +
              "if it does not let 35080/tcp in yet: sudo nft insert rule ip nat PREROUTING tcp dport 35080 accept" +
              kKeep},
         0},
        {"InputPolicyDropAcceptsOnlyTheDashboardsPort",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state established,related accept\n"
         "    iifname \"lo\" accept\n"
         "    tcp dport { 22, 35000 } accept\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain inet filter input)",
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by the policy of chain inet "
          "filter input" +
              kDash + "sudo nft insert rule inet filter input tcp dport 35080 accept" + kKeep},
         1},
        {"RuleThatDropsOnlyTheDashboardsPort",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy accept;\n"
         "    tcp dport 35000 drop\n"
         "  }\n"
         "}\n",
         {"problem: firewall: nftables is active and does not let 35000/tcp in: kept out by rule handle 2 of chain "
          "inet filter input" +
              kDash + "sudo nft insert rule inet filter input tcp dport 35000 accept" + kKeep,
          "ok: firewall: nftables is active and lets 35080/tcp in (chain inet filter input)"},
         1},
        {"BothPortsInOneSetUnderPolicyDrop",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state established,related accept\n"
         "    tcp dport { 35000, 35080 } accept\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp and 35080/tcp in (chain inet filter input)"},
         0},
        {"SourceNetworkRuleCannotBeTold",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state established,related accept\n"
         "    ip saddr 192.168.0.0/16 tcp dport 35000 accept\n"
         "  }\n"
         "}\n",
         {"warning: firewall: nftables is active; whether it lets 35000/tcp in cannot be told: it depends on rule "
          "handle 3 of chain inet filter input, which matches the source address" +
              kDash +
              "if it does not let 35000/tcp in yet: sudo nft insert rule inet filter input tcp dport 35000 accept" +
              kKeep,
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by the policy of chain inet "
          "filter input" +
              kDash + "sudo nft insert rule inet filter input tcp dport 35080 accept" + kKeep},
         1},
        {"InterfaceRuleCannotBeTold",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    iifname \"wlan0\" accept\n"
         "  }\n"
         "}\n",
         {"warning: firewall: nftables is active; whether it lets 35000/tcp and 35080/tcp in cannot be told: it "
          "depends on rule handle 2 of chain inet filter input, which matches the interface" +
          kDash +
          "if it does not let 35000/tcp and 35080/tcp in yet: sudo nft insert rule inet filter input tcp dport { "
          "35000, 35080 } accept" +
          kKeep},
         0},
        {"JumpsToChainsThatAcceptAndDrop",
         "table inet filter {\n"
         "  chain services {\n"
         "    tcp dport 35000 accept\n"
         "  }\n"
         "  chain blocked {\n"
         "    tcp dport 35080 reject with tcp reset\n"
         "    return\n"
         "  }\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state established,related accept\n"
         "    jump blocked\n"
         "    jump services\n"
         "    tcp dport 35080 accept\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain inet filter input)",
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by rule handle 5 of chain "
          "inet filter blocked" +
              kDash + "sudo nft insert rule inet filter input tcp dport 35080 accept" + kKeep},
         1},
        {"NamedSetOfPortsAndOneWithTimeOuts",
         "table inet filter {\n"
         "  set dashboards {\n"
         "    type inet_service\n"
         "    elements = { 35000 }\n"
         "  }\n"
         "  set opened {\n"
         "    type inet_service\n"
         "    flags timeout\n"
         "    elements = { 35080 timeout 1h }\n"
         "  }\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state established,related accept\n"
         "    tcp dport @dashboards accept\n"
         "    tcp dport @opened accept\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain inet filter input)",
          "warning: firewall: nftables is active; whether it lets 35080/tcp in cannot be told: it depends on rule "
          "handle 6 of chain inet filter input, which matches the set @opened, whose elements change as the firewall "
          "runs" +
              kDash +
              "if it does not let 35080/tcp in yet: sudo nft insert rule inet filter input tcp dport 35080 accept" +
              kKeep},
         0},
        {"NewConnectionsAcceptedButNotTheirLaterPackets",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state new tcp dport { 35000, 35080 } accept\n"
         "  }\n"
         "}\n",
         {"problem: firewall: nftables is active and does not let 35000/tcp and 35080/tcp in: the connections' later "
          "packets are kept out by the policy of chain inet filter input" +
          kDash + "sudo nft insert rule inet filter input tcp dport { 35000, 35080 } accept" + kKeep},
         1},
        {"VerdictMapsOfPortsAndStates",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state vmap { established : accept, related : accept, invalid : drop }\n"
         "    tcp dport vmap { 34000-35010 : accept, 35080 : drop }\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain inet filter input)",
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by rule handle 5 of chain "
          "inet filter input" +
              kDash + "sudo nft insert rule inet filter input tcp dport 35080 accept" + kKeep},
         1},
        {"RateLimitCannotBeTold",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "    ct state established,related accept\n"
         "    tcp dport { 35000, 35080 } limit rate 10/second accept\n"
         "  }\n"
         "}\n",
         {"warning: firewall: nftables is active; whether it lets 35000/tcp and 35080/tcp in cannot be told: it "
          "depends on rule handle 4 of chain inet filter input, which matches a rate limit" +
          kDash +
          "if it does not let 35000/tcp and 35080/tcp in yet: sudo nft insert rule inet filter input tcp dport { "
          "35000, 35080 } accept" +
          kKeep},
         0},
        {"SetOfPortsAndRangesUnderPolicyDrop",
         "table inet filter {\n"
         "  set blocked {\n"
         "    type ipv4_addr\n"
         "    elements = { 10.0.0.1 }\n"
         "  }\n"
         "  chain input {\n"
         "    type filter hook input priority filter; policy drop;\n"
         "    ct state established,related accept\n"
         "    iif \"lo\" accept\n"
         "    udp dport 35080 drop\n"
         "    tcp dport { 22, 34000-35010 } counter accept\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain inet filter input)",
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by the policy of chain inet "
          "filter input" +
              kDash + "sudo nft insert rule inet filter input tcp dport 35080 accept" + kKeep},
         1},
        {"RejectBeforeAccept",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy accept;\n"
         "    tcp dport 35080 reject with tcp reset\n"
         "    tcp dport 35080 accept\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain inet filter input)",
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by rule handle 2 of chain "
          "inet filter input" +
              kDash + "sudo nft insert rule inet filter input tcp dport 35080 accept" + kKeep},
         1},
        {"IPv6TableAndForwardChainDoNotCount",
         "table ip6 filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy drop;\n"
         "  }\n"
         "}\n"
         "table ip filter {\n"
         "  chain INPUT {\n"
         "    type filter hook input priority filter; policy accept;\n"
         "  }\n"
         "  chain FORWARD {\n"
         "    type filter hook forward priority filter; policy drop;\n"
         "    udp dport 35080 drop\n"
         "  }\n"
         "}\n",
         {"ok: firewall: none filters incoming connections (ufw is not installed; firewalld is not installed; no "
          "nftables rule filters incoming connections)"},
         0},
        {"EveryTableCounts",
         "table inet filter {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy accept;\n"
         "  }\n"
         "}\n"
         "table ip other {\n"
         "  chain input {\n"
         "    type filter hook input priority 10; policy drop;\n"
         "    ct state established,related accept\n"
         "    tcp dport 35000 accept\n"
         "  }\n"
         "}\n",
         {"ok: firewall: nftables is active and lets 35000/tcp in (chain ip other input)",
          "problem: firewall: nftables is active and does not let 35080/tcp in: kept out by the policy of chain ip "
          "other input" +
              kDash + "sudo nft insert rule ip other input tcp dport 35080 accept" + kKeep},
         1},
    };
    // The table is built on the first call and lives until the program ends, so the reference
    // stays valid for its callers.
    return cases;
}

// Holds no state: what a case needs is made in the test body, so cases can run alone or in any
// order.
class NetfilterFindingsNamespaceTest : public ::testing::TestWithParam<Case> {};

TEST_P(NetfilterFindingsNamespaceTest, SaysForEachPortWhatTheRulesDo) {
    if (!OnlyNftables()) GTEST_SKIP() << "this machine has another firewall than nftables alone";
    const Case& c = GetParam();
    // Declared in the test body so that it outlives the run below, during which nft reads the file
    // from this directory.
    Quibs::Testing::TempDir dir;
    const std::string file = dir.Path("rules.nft");
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before nft opens it. A named stream could still hold the text in its buffer.
    std::ofstream(file) << c.ruleset;
    // A new network namespace starts with its loopback down and without rules, so what the probe
    // finds comes from this file alone. nft applies a file as one transaction: either the whole
    // ruleset is loaded or none of it.
    const Quibs::Testing::NamespaceRun run =
        Quibs::Testing::RunInNetworkNamespace("ip link set lo up && nft -f " + file, [] { return FirewallLines(); });
    // Comes before the comparison so that a run that could not take place is reported as skipped
    // with its reason, not as a wrong verdict.
    if (run.skipped) GTEST_SKIP() << run.reason;
    // Rebuilt in the form the fixture prints: each line with its line end, then "exit" and the
    // number without one. With nothing loaded that is the single ok line, a line end and "exit 0".
    // Comparing the whole text also catches an extra, missing or reordered line.
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(run.output, expected + "exit " + std::to_string(c.exitStatus));
}

// Names each test after its case, for example
// Rulesets/NetfilterFindingsNamespaceTest.SaysForEachPortWhatTheRulesDo/RejectBeforeAccept.
// Without the function GoogleTest would number them, and a case put in the middle would rename
// those after it. The outer param is GoogleTest's record of the parameter, the inner one the Case.
INSTANTIATE_TEST_SUITE_P(Rulesets, NetfilterFindingsNamespaceTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
