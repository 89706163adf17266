#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quibs::Platform {

// Windows' firewall as its policy object (INetFwPolicy2: the profiles in force, whether the
// firewall is on for each, its rules) and the network list (INetworkListManager: the category of
// each connected network) describe it, copied into plain values: what they mean for a program's
// ports is the connection check's to work out (check/windows_firewall_evaluation.h). Any call
// that fails leaves its part unread, with the call and its HRESULT named: Wine, for one,
// implements little of the policy object.
struct WindowsFirewallPolicy {
    // The values of NET_FW_PROFILE_TYPE2 and NLM_NETWORK_CATEGORY.
    static constexpr int32_t DomainProfile = 1;
    static constexpr int32_t PrivateProfile = 2;
    static constexpr int32_t PublicProfile = 4;
    enum class Category { Public = 0, Private = 1, DomainAuthenticated = 2 };

    // The policy could be read: everything below up to the rules. Else policyError says what
    // failed ("INetFwPolicy2 CurrentProfileTypes: 0x80004001").
    bool policyRead = false;
    std::string policyError;
    int32_t currentProfiles = 0;  // profile bits in force
    struct Profile {
        int32_t type = 0;
        bool firewallEnabled = false;
        bool blockAllInbound = false;
        bool inboundAllowedByDefault = false;
    };
    std::vector<Profile> profiles;  // the three profiles

    bool rulesRead = false;
    std::string rulesError;
    struct Rule {
        std::string name;
        bool enabled = false;
        bool inbound = false;
        bool allow = false;      // else block
        int32_t protocol = 0;    // 6 TCP, 17 UDP, 256 any
        std::string localPorts;  // "*", "35000", "35000,35080", "35000-35100", or keywords
        std::string program;     // full path, environment variables expanded; empty for any
        std::string service;     // a service the rule is bound to; empty for none
        int32_t profiles = 0;    // profile bits; 0x7FFFFFFF for all
    };
    std::vector<Rule> rules;

    bool networksRead = false;
    std::string networksError;
    struct Network {
        std::string name;
        Category category = Category::Public;
    };
    std::vector<Network> networks;  // the connected ones
};

// Reads the policy and the network list; only reads. Windows only. Call from one thread at a time:
// it initialises COM on the calling thread for the call.
WindowsFirewallPolicy ReadWindowsFirewallPolicy();

}  // namespace Quibs::Platform
