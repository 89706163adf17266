#pragma once

#include <string>

#include "check/check_facts.h"
#include "check/connection_check.h"
#include "platform/net_adapters.h"

// What the suites of the check's firewall lines share: a computer on which nothing but the
// firewall can be in the way, for the dashboards' port 35000 and the web port 35080, and the
// report's firewall lines.

namespace Quibs::Testing {

// The block ready, both ports free, one adapter on the home network; the firewall is the caller's.
inline CheckFacts OnlyTheFirewallInTheWay() {
    CheckFacts facts;
    facts.telemetry.state = CheckFacts::Telemetry::State::Ready;
    facts.ports = {{CheckFacts::Port::Role::Dashboards, 35000, CheckFacts::Port::State::Free, ""},
                   {CheckFacts::Port::Role::Web, 35080, CheckFacts::Port::State::Free, ""}};
    Quibs::Platform::NetAdapter adapter;
    adapter.name = adapter.label = adapter.description = "wlan0";
    adapter.address = "192.168.1.20";
    adapter.defaultRoute = true;
    facts.adapters = {adapter};
    return facts;
}

// The report's firewall lines, each ended by "\n", then the check's exit status.
inline std::string FirewallLines(const CheckFacts& facts) {
    const ConnectionCheck check(facts);
    std::string lines;
    for (const CheckFinding& finding : check.Findings()) {
        const std::string line = finding.Line();
        if (line.find(": firewall: ") != std::string::npos) lines += line + "\n";
    }
    return lines + "exit " + std::to_string(check.ExitStatus());
}

}  // namespace Quibs::Testing
