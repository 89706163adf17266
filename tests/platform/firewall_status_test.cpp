#include "platform/firewall_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/network_namespace.h"

// The Linux firewall as the system gives it: nftables rules made in a network namespace of the
// test's own (rules belong to a network namespace), read as root and as a user who may not read
// them. ufw and firewalld, which this machine does not have, are read by NetfilterReader's own
// suite.

namespace Quibs::Platform {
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

TEST(FirewallStatusTest, NftablesRulesOfTheNetworkAreRead) {
    if (!OnlyNftables()) GTEST_SKIP() << "this machine has another firewall than nftables alone";
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(kRules, [] {
        return Summary(ReadFirewallStatus({{35000, 35080}, "", ""}));
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output, "kind=3 active=yes scope=inet filter input 35000=yes 35080=unknown");
}

TEST(FirewallStatusTest, AnEmptyRulesetFiltersNothing) {
    if (!OnlyNftables()) GTEST_SKIP() << "this machine has another firewall than nftables alone";
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace("ip link set lo up", [] {
        return Summary(ReadFirewallStatus({{35000}, "", ""}));
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output, "kind=0 active=no scope= 35000=yes");
}

// A user who may not read the rules is told so: nothing is guessed.
TEST(FirewallStatusTest, RulesAUserMayNotReadAreSaidToBeUnread) {
    if (!OnlyNftables()) GTEST_SKIP() << "this machine has another firewall than nftables alone";
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(kRules, [] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("setuid failed");
        return Summary(ReadFirewallStatus({{35000}, "", ""}));
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.output.rfind("kind=0 active=unknown scope= 35000=unknown\n"
                               "unread: the nftables rules (nft list ruleset: ",
                               0),
              0u)
        << run.output;
}

}  // namespace
}  // namespace Quibs::Platform
