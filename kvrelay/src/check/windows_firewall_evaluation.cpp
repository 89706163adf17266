/*
 * Turns a snapshot of the Windows firewall's policy into a FirewallStatus without keeping anything
 * between calls. LetIn settles one port on one profile, taking the profile's switches from
 * FindProfile and matching rules through Covers; Together folds such answers into one.
 * EvaluateWindowsFirewall applies the pair to the profiles in use for each queried port, then once
 * more to the private profile. What could not be read is listed in unread and leaves the answers
 * that depend on it Unknown.
 */
#include "check/windows_firewall_evaluation.h"

#include <algorithm>
#include <sstream>

#include "text/ascii_case.h"
#include "text/decimal_number.h"

namespace {

using Answer = FirewallStatus::Answer;
using Policy = Quibs::Platform::WindowsFirewallPolicy;

constexpr int32_t kTcp = 6;
constexpr int32_t kAnyProtocol = 256;

std::string ProfileName(int32_t type) {
    switch (type) {
        case Policy::DomainProfile:
            return "Domain";
        case Policy::PrivateProfile:
            return "Private";
        case Policy::PublicProfile:
            return "Public";
        default:
            return "profile " + std::to_string(type);
    }
}

// "*", "35000", "35000,35080", "35000-35100"; keywords such as "RPC" hold no port of ours.
bool LocalPortsHold(const std::string& ports, uint16_t port) {
    // A rule without a port list holds for every port, just like "*".
    if (ports.empty() || ports == "*") return true;
    std::istringstream in(ports);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t dash = item.find('-');
        const std::string lowText = item.substr(0, dash);
        // A single port is a range of one: "35000" gives low and high 35000, while "35000-35100"
        // gives 35000 and 35100.
        const std::string highText = dash == std::string::npos ? lowText : item.substr(dash + 1);
        auto number = [](const std::string& text) -> long {
            // Text that is no number becomes -1, which fails the test below, so a keyword skips
            // only its own item: "RPC,35000" still holds port 35000.
            return static_cast<long>(Quibs::ParseDecimal(text, 0, 99999, {.sign = false, .maxLength = 5}).value_or(-1));
        };
        const long low = number(lowText), high = number(highText);
        if (low >= 0 && high >= 0 && low <= port && port <= high) return true;
    }
    return false;
}

bool Covers(const Policy::Rule& rule, int32_t profile, const std::string& program, uint16_t port) {
    // profiles is a bit mask, so one rule can hold for several profiles; profile is a single bit
    // of it.
    if (!rule.enabled || !rule.inbound || (rule.profiles & profile) == 0 || !rule.service.empty()) return false;
    if (rule.protocol != kTcp && rule.protocol != kAnyProtocol) return false;
    if (!LocalPortsHold(rule.localPorts, port)) return false;
    // With no program in the query, only rules that name no program can cover it.
    return rule.program.empty() || (!program.empty() && Quibs::EqualsIgnoringAsciiCase(rule.program, program));
}

const Policy::Profile* FindProfile(const Policy& policy, int32_t type) {
    for (const Policy::Profile& profile : policy.profiles) {
        if (profile.type == type) return &profile;
    }
    return nullptr;
}

// Whether port is let in on one profile; Unknown when the profile or the rules were not read.
Answer LetIn(const Policy& policy, int32_t type, const std::string& program, uint16_t port) {
    // The order of the tests matters: the profile's switches settle the answer without the rules,
    // so unread rules give Unknown only when the firewall is on and does not block everything.
    const Policy::Profile* profile = FindProfile(policy, type);
    if (profile == nullptr) return Answer::Unknown;
    if (!profile->firewallEnabled) return Answer::Yes;
    if (profile->blockAllInbound) return Answer::No;
    if (!policy.rulesRead) return Answer::Unknown;
    bool allowed = profile->inboundAllowedByDefault;
    for (const Policy::Rule& rule : policy.rules) {
        if (!Covers(rule, type, program, port)) continue;
        // One covering block rule ends the search, whatever allow rules came before it.
        if (!rule.allow) return Answer::No;
        // The loop goes on after an allow rule, because a block rule further down still overrides
        // it.
        allowed = true;
    }
    return allowed ? Answer::Yes : Answer::No;
}

// All of them Yes: Yes; any No: No; else Unknown.
Answer Together(const std::vector<Answer>& answers) {
    // No is looked for before Unknown: one profile that surely blocks settles the matter even when
    // another could not be read. An empty list gives Yes.
    if (std::find(answers.begin(), answers.end(), Answer::No) != answers.end()) return Answer::No;
    if (std::find(answers.begin(), answers.end(), Answer::Unknown) != answers.end()) return Answer::Unknown;
    return Answer::Yes;
}

}  // namespace

FirewallStatus EvaluateWindowsFirewall(const Policy& policy, const FirewallQuery& query) {
    FirewallStatus status;
    status.kind = FirewallStatus::Kind::Windows;
    // Each port starts as Unknown and stays so when the policy was not read.
    for (uint16_t port : query.ports) status.ports.push_back({port, Answer::Unknown});

    if (!policy.policyRead) {
        status.unread.push_back("the Windows firewall's settings (" + policy.policyError + ")");
    } else {
        std::vector<int32_t> current;
        for (int32_t type : {Policy::DomainProfile, Policy::PrivateProfile, Policy::PublicProfile}) {
            // currentProfiles is a mask as well: several profiles are in use at once when the
            // machine is on networks of different kinds.
            if ((policy.currentProfiles & type) != 0) current.push_back(type);
        }
        bool anyOn = false;
        std::string on, off;
        for (int32_t type : current) {
            const Policy::Profile* profile = FindProfile(policy, type);
            // A profile in use that has no settings is left out of the texts here, but LetIn still
            // answers Unknown for it below.
            if (profile == nullptr) continue;
            std::string& list = profile->firewallEnabled ? on : off;
            list += (list.empty() ? "" : ", ") + ProfileName(type);
            anyOn = anyOn || profile->firewallEnabled;
            if (profile->firewallEnabled && profile->blockAllInbound) {
                status.blockingAllInbound.push_back(ProfileName(type));
            }
            status.profiles += (status.profiles.empty() ? "" : ", ") + ProfileName(type);
        }
        status.active = anyOn ? Answer::Yes : Answer::No;
        if (!on.empty()) status.notes.push_back("the Windows firewall is on for the " + on + " network profile");
        if (!off.empty()) status.notes.push_back("the Windows firewall is off for the " + off + " network profile");
        // Unread rules are reported only when a firewall is on; where it is off, LetIn answers Yes
        // without them.
        if (anyOn && !policy.rulesRead)
            status.unread.push_back("the Windows firewall's rules (" + policy.rulesError + ")");

        for (FirewallStatus::Port& port : status.ports) {
            std::vector<Answer> answers;
            for (int32_t type : current) answers.push_back(LetIn(policy, type, query.program, port.port));
            // A port counts as allowed only when every profile in use lets it in.
            port.allowed = Together(answers);
        }
        // Asked of the private profile whether or not it is in use, and folded over all the ports:
        // a single blocked port makes the answer No.
        std::vector<Answer> onPrivate;
        for (uint16_t port : query.ports)
            onPrivate.push_back(LetIn(policy, Policy::PrivateProfile, query.program, port));
        status.allowedIfPrivate = Together(onPrivate);

        if (policy.rulesRead) {
            for (const Policy::Rule& rule : policy.rules) {
                if (rule.allow) continue;
                bool blocks = false;
                for (int32_t type : current) {
                    const Policy::Profile* profile = FindProfile(policy, type);
                    // Where the firewall is off its rules have no effect, so they are not named as
                    // blocking.
                    if (profile == nullptr || !profile->firewallEnabled) continue;
                    for (uint16_t port : query.ports) blocks = blocks || Covers(rule, type, query.program, port);
                }
                // Pushed after both loops, so a rule that covers several ports or profiles is
                // named once.
                if (blocks) status.blockingRules.push_back(rule.name);
            }
        }
    }

    // The networks are read apart from the policy, so their category can be told even when the
    // policy could not be read.
    if (!policy.networksRead) {
        status.unread.push_back("the category of the connected networks (" + policy.networksError + ")");
    } else {
        // No stands unless a public network turns up; the first one found gives the name.
        status.publicNetwork = Answer::No;
        for (const Policy::Network& network : policy.networks) {
            if (network.category == Policy::Category::Public) {
                status.publicNetwork = Answer::Yes;
                status.publicNetworkName = network.name;
                break;
            }
        }
    }
    return status;
}
