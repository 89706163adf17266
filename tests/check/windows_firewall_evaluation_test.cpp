/*
 * Builds firewall policies by hand as plain data, passes each to EvaluateWindowsFirewall and
 * compares the returned status, so the computer's own firewall plays no part. FirewallOn,
 * InstallerRule and PromptRule give ordinary starting values, and each case changes only what it
 * is about. The table in Cases drives one parameterized test, which asks about ports 35000 and
 * 35080 for the same program. A separate test covers the profile names, the notes and the public
 * network, which the table does not check.
 */
#include "check/windows_firewall_evaluation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// What Windows' firewall policy means for the relay's program and ports, for the profiles and
// rules a Windows computer may have: the installer's rules, the rules the firewall's own prompt
// makes (allowed on one profile, blocked on the other), and what Wine gives (a policy object that
// cannot be read).

namespace {

using Answer = FirewallStatus::Answer;
using Policy = Quibs::Platform::WindowsFirewallPolicy;

const std::string kProgram = "C:\\Program Files\\kvrelay\\kvrelay.exe";
// Every bit but the sign is set, so this mask overlaps whichever profile is in force.
constexpr int32_t kAllProfiles = 0x7FFFFFFF;

// A readable policy with the firewall on for every profile and the given profile in force.
Policy FirewallOn(int32_t current) {
    Policy policy;
    policy.policyRead = true;
    policy.currentProfiles = current;
    // The order matters: the cases below reach the private profile as profiles[1] and the public
    // one as profiles[2].
    for (int32_t type : {Policy::DomainProfile, Policy::PrivateProfile, Policy::PublicProfile}) {
        policy.profiles.push_back({type, true, false, false});
    }
    // The rules count as read although the list is empty. That means no rule allows anything,
    // which gives No, unlike a list that could not be read, which gives Unknown.
    policy.rulesRead = true;
    policy.networksRead = true;
    policy.networks.push_back({"Home", Policy::Category::Private});
    return policy;
}

// The installer's rule for one port.
Policy::Rule InstallerRule(int port) {
    Policy::Rule rule;
    rule.name = "kvrelay dashboards (TCP " + std::to_string(port) + ")";
    rule.enabled = rule.inbound = rule.allow = true;
    rule.protocol = 6;
    rule.localPorts = std::to_string(port);
    rule.program = kProgram;
    rule.profiles = kAllProfiles;
    return rule;
}

// A rule the firewall's prompt makes for the program: any port, TCP, one profile.
Policy::Rule PromptRule(bool allow, int32_t profiles) {
    Policy::Rule rule;
    rule.name = "kvrelay.exe";
    rule.enabled = rule.inbound = true;
    rule.allow = allow;
    rule.protocol = 6;
    rule.localPorts = "*";
    rule.program = kProgram;
    rule.profiles = profiles;
    return rule;
}

// One row of the table. The policy is a function, so each test builds its own when it runs.
struct Case {
    const char* name;
    std::function<Policy()> policy;
    Answer active;
    // Needs two entries, because the test indexes both without checking the size.
    std::vector<Answer> ports;  // 35000, 35080
    // The answer for the same rules if the private profile were in force; it covers both ports
    // together, so one port without a rule makes it No.
    Answer allowedIfPrivate;
    std::vector<std::string> blockingRules;
    std::string unread;  // a piece of the first unread phrase; empty: nothing unread
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"PolicyThatCannotBeRead",
         [] {
             Policy policy;
             policy.policyError = "INetFwPolicy2 CurrentProfileTypes answered 0x80004001";
             // Marks the networks as read, since unread networks would add a phrase of their own
             // to the status.
             policy.networksRead = true;
             return policy;
         },
         Answer::Unknown,
         {Answer::Unknown, Answer::Unknown},
         Answer::Unknown,
         {},
         "the Windows firewall's settings (INetFwPolicy2 CurrentProfileTypes answered 0x80004001)"},
        {"OffForTheProfileInForce",
         [] {
             Policy policy = FirewallOn(Policy::PrivateProfile);
             // With the firewall off in the profile in force, both ports are open although the
             // policy holds no rule.
             policy.profiles[1].firewallEnabled = false;
             return policy;
         },
         Answer::No,
         {Answer::Yes, Answer::Yes},
         Answer::Yes,
         {},
         ""},
        {"InstallerRulesOnAPublicNetwork",
         [] {
             Policy policy = FirewallOn(Policy::PublicProfile);
             // Only 35000 has a rule, so 35080 stays closed, and a private network would not help
             // because the rule already covers all profiles. No blocking rule is named: a missing
             // allow rule is not a block.
             policy.rules = {InstallerRule(35000)};
             return policy;
         },
         Answer::Yes,
         {Answer::Yes, Answer::No},
         Answer::No,
         {},
         ""},
        {"PromptAllowedPrivateAndBlockedPublic",
         [] {
             Policy policy = FirewallOn(Policy::PublicProfile);
             // On the public profile only the block applies; on a private one only the allow
             // would, and its "*" covers both ports. The block stops two ports but its name is
             // expected once.
             policy.rules = {PromptRule(true, Policy::PrivateProfile), PromptRule(false, Policy::PublicProfile)};
             return policy;
         },
         Answer::Yes,
         {Answer::No, Answer::No},
         Answer::Yes,
         {"kvrelay.exe"},
         ""},
        {"ABlockRuleWinsOverAnAllowRule",
         [] {
             Policy policy = FirewallOn(Policy::PrivateProfile);
             // The block comes last and still beats both allow rules, so the order of the list
             // must not decide. It covers all profiles, so a private network gives No as well.
             policy.rules = {InstallerRule(35000), InstallerRule(35080), PromptRule(false, kAllProfiles)};
             return policy;
         },
         Answer::Yes,
         {Answer::No, Answer::No},
         Answer::No,
         {"kvrelay.exe"},
         ""},
        {"BlockAllIncomingConnections",
         [] {
             Policy policy = FirewallOn(Policy::PrivateProfile);
             // This profile setting overrides matching allow rules, and as it is not a rule, the
             // list of blocking rules stays empty.
             policy.profiles[1].blockAllInbound = true;
             policy.rules = {InstallerRule(35000), InstallerRule(35080)};
             return policy;
         },
         Answer::Yes,
         {Answer::No, Answer::No},
         Answer::No,
         {},
         ""},
        {"RulesThatDoNotCoverTheProgramOrThePort",
         [] {
             Policy policy = FirewallOn(Policy::PrivateProfile);
             // Each rule from here on differs from a matching rule for 35000 in one respect. If
             // the evaluation ignored any one of those respects, the first port would turn to Yes.
             Policy::Rule other = InstallerRule(35000);
             other.program = "C:\\Games\\other.exe";
             Policy::Rule udp = InstallerRule(35000);
             // Protocol 17 is UDP, while the relay's ports are TCP (6).
             udp.protocol = 17;
             Policy::Rule disabled = InstallerRule(35000);
             disabled.enabled = false;
             Policy::Rule outbound = InstallerRule(35000);
             outbound.inbound = false;
             Policy::Rule service = InstallerRule(35000);
             service.service = "Dnscache";
             Policy::Rule keyword = InstallerRule(35000);
             // A keyword in place of a number must neither match the port nor upset the parsing.
             keyword.localPorts = "RPC";
             Policy::Rule publicOnly = InstallerRule(35000);
             publicOnly.profiles = Policy::PublicProfile;
             policy.rules = {other, udp, disabled, outbound, service, keyword, publicOnly};
             return policy;
         },
         Answer::Yes,
         {Answer::No, Answer::No},
         Answer::No,
         {},
         ""},
        {"AnyProgramAnyProtocolRangesAndCase",
         [] {
             // Two profiles are in force at once, combined as bits.
             Policy policy = FirewallOn(Policy::PrivateProfile | Policy::DomainProfile);
             Policy::Rule range = InstallerRule(0);
             // 35000 is the upper end of the second item, so the range must include its end and
             // the parsing must go on past the comma.
             range.localPorts = "80,34000-35000";
             // Windows paths ignore case, so this still names the relay's program.
             range.program = "c:\\PROGRAM FILES\\KVRELAY\\KVRELAY.EXE";
             Policy::Rule anyProgram = InstallerRule(0);
             anyProgram.localPorts = "35080";
             // 256 stands for any protocol, and the cleared program below for any program.
             anyProgram.protocol = 256;
             anyProgram.program.clear();
             policy.rules = {range, anyProgram};
             return policy;
         },
         Answer::Yes,
         {Answer::Yes, Answer::Yes},
         Answer::Yes,
         {},
         ""},
        {"IncomingAllowedByDefault",
         [] {
             Policy policy = FirewallOn(Policy::PrivateProfile);
             policy.profiles[1].inboundAllowedByDefault = true;
             return policy;
         },
         Answer::Yes,
         {Answer::Yes, Answer::Yes},
         Answer::Yes,
         {},
         ""},
        {"RulesThatCannotBeRead",
         [] {
             Policy policy = FirewallOn(Policy::PrivateProfile);
             // The profiles were read, so the firewall is still known to be on; only the answers
             // that depend on rules become Unknown.
             policy.rulesRead = false;
             policy.rulesError = "INetFwRules _NewEnum answered 0x80004001";
             return policy;
         },
         Answer::Yes,
         {Answer::Unknown, Answer::Unknown},
         Answer::Unknown,
         {},
         "the Windows firewall's rules (INetFwRules _NewEnum answered 0x80004001)"},
    };
    return cases;
}

class WindowsFirewallEvaluationTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsFirewallEvaluationTest, SaysWhatThePolicyLetsIn) {
    const Case& c = GetParam();
    const FirewallStatus status = EvaluateWindowsFirewall(c.policy(), {{35000, 35080}, "", kProgram});
    EXPECT_EQ(status.kind, FirewallStatus::Kind::Windows);
    EXPECT_EQ(status.active, c.active);
    // Stops the test here on a wrong size, since the next lines index both entries.
    ASSERT_EQ(status.ports.size(), 2u);
    EXPECT_EQ(status.ports[0].allowed, c.ports[0]);
    EXPECT_EQ(status.ports[1].allowed, c.ports[1]);
    EXPECT_EQ(status.allowedIfPrivate, c.allowedIfPrivate);
    EXPECT_EQ(status.blockingRules, c.blockingRules);
    if (c.unread.empty()) {
        // The message is evaluated only when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(status.unread.empty()) << status.unread.front();
    } else {
        ASSERT_FALSE(status.unread.empty());
        EXPECT_NE(status.unread.front().find(c.unread), std::string::npos) << status.unread.front();
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Policies, WindowsFirewallEvaluationTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(WindowsFirewallEvaluationNetworksTest, ProfilesAndThePublicNetworkAreNamed) {
    // The domain profile is on too but not in force, so neither the profile text nor the notes may
    // mention it.
    Policy policy = FirewallOn(Policy::PublicProfile | Policy::PrivateProfile);
    policy.profiles[1].firewallEnabled = false;
    policy.profiles[2].blockAllInbound = true;
    policy.networks = {{"Home", Policy::Category::Private}, {"Cafe Wi-Fi", Policy::Category::Public}};
    FirewallStatus status = EvaluateWindowsFirewall(policy, {{35000}, "", kProgram});
    EXPECT_EQ(status.profiles, "Private, Public");
    EXPECT_EQ(status.publicNetwork, Answer::Yes);
    EXPECT_EQ(status.publicNetworkName, "Cafe Wi-Fi");
    EXPECT_EQ(status.blockingAllInbound, std::vector<std::string>{"Public"});
    // The profile that is on comes first, although Private precedes Public in the policy's own
    // list.
    const std::vector<std::string> notes = {"the Windows firewall is on for the Public network profile",
                                            "the Windows firewall is off for the Private network profile"};
    EXPECT_EQ(status.notes, notes);

    // The public profile is still in force here, yet the answer is No: it comes from the networks'
    // categories, not from the profile bits.
    policy.networks = {{"Office", Policy::Category::DomainAuthenticated}};
    EXPECT_EQ(EvaluateWindowsFirewall(policy, {{35000}, "", kProgram}).publicNetwork, Answer::No);

    // The Office entry stays in the list, but a failed read outweighs it and the answer becomes
    // Unknown.
    policy.networksRead = false;
    policy.networksError = "INetworkListManager GetNetworks answered 0x80004001";
    status = EvaluateWindowsFirewall(policy, {{35000}, "", kProgram});
    EXPECT_EQ(status.publicNetwork, Answer::Unknown);
    ASSERT_EQ(status.unread.size(), 1u);
    EXPECT_EQ(status.unread[0],
              "the category of the connected networks (INetworkListManager GetNetworks answered 0x80004001)");
}

}  // namespace
