#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/firewall_status.h"

namespace Quibs::Platform {

// Windows' firewall as its policy object (INetFwPolicy2) and the network list
// (INetworkListManager) describe it, copied into plain values, and what that means for incoming
// TCP connections to a program. Reading it is firewall_status_win32.cpp's; the meaning is worked
// out here, without the system, so that a test can give any policy.
//
// A port is let in on a network profile when the firewall is off for it; otherwise not when the
// profile blocks all incoming connections or an enabled inbound block rule covers the program and
// the port (a block rule wins over allow rules); otherwise when an enabled inbound allow rule
// covers them or the profile's default for incoming connections is to allow. A rule covers them
// when it holds for the profile, its protocol is TCP or any, its local ports are any or list the
// port, its program is none or the program (compared without regard to case), and it is not
// bound to a service.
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

    // What this means for the query's program and ports (kind Windows).
    FirewallStatus Evaluate(const FirewallQuery& query) const;
};

}  // namespace Quibs::Platform
