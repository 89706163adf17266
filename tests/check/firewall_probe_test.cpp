#include "check/firewall_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/network_namespace.h"

// The Linux firewall as the system gives it: nftables rules made in a network namespace of the
// test's own (rules belong to a network namespace), read as root and as a user who may not read
// them. ufw and firewalld, which this machine does not have, are read by NetfilterReader's own
// suite. The rules are handed over as nft prints them; what the check makes of them is tested in
// tests/check/netfilter_findings_namespace_test.cpp.

namespace {

const char* AnswerText(FirewallStatus::Answer answer) {
    switch (answer) {
        case FirewallStatus::Answer::Yes:
            return "yes";
        case FirewallStatus::Answer::No:
            return "no";
        case FirewallStatus::Answer::Unknown:
            break;
    }
    return "unknown";
}

std::string Summary(const FirewallStatus& status) {
    std::string text = "kind=" + std::to_string(static_cast<int>(status.kind)) +
                       " active=" + AnswerText(status.active) + " scope=" + status.scope;
    for (const FirewallStatus::Port& port : status.ports) {
        text += " " + std::to_string(port.port) + "=" + AnswerText(port.allowed);
    }
    for (const std::string& unread : status.unread) text += "\nunread: " + unread;
    return text;
}

// The chains and rules of the JSON that the rules hold, one line each, as nft on this machine
// prints them: the shapes the check reads.
std::string Chains(const FirewallStatus& status) {
    std::istringstream lines(status.rules);
    std::string line, text;
    while (std::getline(lines, line) && line.rfind("{", 0) != 0) {}
    const nlohmann::json document = nlohmann::json::parse(line, nullptr, false);
    if (!document.contains("nftables")) return "no JSON: " + status.rules;
    for (const nlohmann::json& object : document["nftables"]) {
        if (object.contains("chain")) {
            const nlohmann::json& chain = object["chain"];
            text += "\nchain " + chain.value("family", "") + " " + chain.value("table", "") + " " +
                    chain.value("name", "") + " hook " + chain.value("hook", "") + " policy " +
                    chain.value("policy", "");
        } else if (object.contains("rule")) {
            text += "\nrule " + object["rule"]["expr"].dump();
        }
    }
    return text;
}

// Where ufw or firewalld are installed they decide before nftables: their own suite covers them.
bool OnlyNftables() {
    for (const char* path : {"/usr/sbin/ufw", "/usr/bin/firewall-cmd", "/etc/ufw/ufw.conf"}) {
        if (::access(path, F_OK) == 0) return false;
    }
    return ::access("/usr/sbin/nft", X_OK) == 0;
}

constexpr const char* kRules =
    "ip link set lo up && "
    "nft add table inet filter && "
    "nft add chain inet filter input '{ type filter hook input priority 0; policy drop; }' && "
    "nft add rule inet filter input ct state established,related accept && "
    "nft add rule inet filter input tcp dport '{ 22, 35000 }' accept";

TEST(FirewallProbeTest, NftablesRulesOfTheNetworkAreHandedOverAsJson) {
    if (!OnlyNftables()) GTEST_SKIP() << "this machine has another firewall than nftables alone";
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kRules, [] {
        const FirewallStatus status = ProbeFirewall({{35000, 35080}, "", ""});
        return Summary(status) + Chains(status);
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output,
              "kind=3 active=unknown scope= 35000=unknown 35080=unknown\n"
              "chain inet filter input hook input policy drop\n"
              "rule [{\"match\":{\"left\":{\"ct\":{\"key\":\"state\"}},\"op\":\"in\",\"right\":[\"established\","
              "\"related\"]}},{\"accept\":null}]\n"
              "rule [{\"match\":{\"left\":{\"payload\":{\"field\":\"dport\",\"protocol\":\"tcp\"}},\"op\":\"==\","
              "\"right\":{\"set\":[22,35000]}}},{\"accept\":null}]");
}

TEST(FirewallProbeTest, AnEmptyRulesetIsHandedOverToo) {
    if (!OnlyNftables()) GTEST_SKIP() << "this machine has another firewall than nftables alone";
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace("ip link set lo up", [] {
        const FirewallStatus status = ProbeFirewall({{35000}, "", ""});
        return Summary(status) + Chains(status);
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output, "kind=3 active=unknown scope= 35000=unknown");
}

// A user who may not read the rules is told so: nothing is guessed.
TEST(FirewallProbeTest, RulesAUserMayNotReadAreSaidToBeUnread) {
    if (!OnlyNftables()) GTEST_SKIP() << "this machine has another firewall than nftables alone";
    const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(kRules, [] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("setuid failed");
        return Summary(ProbeFirewall({{35000}, "", ""}));
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output.rfind("kind=0 active=unknown scope= 35000=unknown\n"
                               "unread: the nftables rules (nft -j list ruleset: ",
                               0),
              0u)
        << run.output;
}

}  // namespace
