#pragma once

#include <string>
#include <vector>

#include "check/check_facts.h"
#include "check/check_finding.h"

// `kvrelay --check`: what stands between a phone's dashboard and the relay, worked out from the
// facts of one computer. One finding per item, in this order:
//   the game's telemetry  the block there and ready, there but not ready, or missing (with what
//                         that means; where Steam's Proton prefixes exist, the README's Proton way);
//   each port             free, or in use (another relay?) or not to be opened;
//   the addresses         which one to enter in the dashboard, with its adapter; then a warning
//                         for addresses of VPN or virtual adapters (phone_address.h);
//   the firewall          which one is active and whether it lets the ports in, with the exact
//                         command that does; what could not be read is said, never guessed;
//   the network           (Windows) whether a connected network is marked Public, and where to
//                         mark it Private;
//   the game's plugin     for each game found (through Steam, or named with --game-dir) and each
//                         of its builds: kvrelay's plugin there (of this relay's version or
//                         another), another program's file of its name, or nothing, with
//                         `kvrelay --install-plugin` as the fix; one warning when neither game
//                         was found; then the registry values through which the Windows game
//                         loads the plugin Setup installed (one naming a missing file is a
//                         problem; POSIX has none).
// Warnings are things that may stand in the way but that the check cannot tell for sure; only
// problems count for the exit status.
//
// Pure: the facts come from check_probes.h or a test. Thread-compatible.
class ConnectionCheck {
public:
    static constexpr int ExitNoProblem = 0;
    static constexpr int ExitProblem = 1;

    explicit ConnectionCheck(const CheckFacts& facts);

    const std::vector<CheckFinding>& Findings() const { return findings_; }
    // ExitProblem when any finding is a problem, else ExitNoProblem.
    int ExitStatus() const;
    // Every finding's line, each ended by "\n".
    std::string Report() const;

private:
    void CheckTelemetry(const CheckFacts& facts);
    void CheckGamePlugins(const CheckFacts& facts);
    void CheckPluginValues(const CheckFacts& facts);
    void CheckPorts(const CheckFacts& facts);
    void CheckAddresses(const CheckFacts& facts);
    void CheckLinuxFirewall(const CheckFacts& facts);
    void CheckWindowsFirewall(const CheckFacts& facts);
    void CheckWindowsNetwork(const CheckFacts& facts);

    void Add(CheckFinding::Kind kind, std::string text, std::string fix = std::string());

    std::vector<CheckFinding> findings_;
};
