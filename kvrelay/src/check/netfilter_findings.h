#pragma once

#include <vector>

#include "check/check_facts.h"
#include "check/check_finding.h"

// The firewall's lines of the connection check where the facts carry the rules of nftables or
// iptables as their query printed them (FirewallStatus::rules): read (nftables_json.h,
// iptables_save.h) and judged for each port (netfilter_ruleset.h). Ports judged the same for the
// same reason share a line:
//   ok       nothing filters incoming connections, or every chain lets the ports in;
//   problem  a chain keeps the ports out for sure: the rule or policy that does, and the commands
//            that put an accept rule at the top of each chain that does not let them in;
//   warning  whether the rules let the ports in cannot be told: what it depends on, and the same
//            commands; also rules that could not be read.
// Pure. An empty vector when the facts carry no rules.
std::vector<CheckFinding> NetfilterFindings(const CheckFacts& facts);
