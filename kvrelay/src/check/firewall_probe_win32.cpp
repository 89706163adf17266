/*
 * Reads the Windows firewall's policy objects and judges them for the query's ports.
 */
#include "check/firewall_probe.h"

#include "check/windows_firewall_evaluation.h"
#include "platform/windows_firewall_policy.h"

FirewallStatus ProbeFirewall(const FirewallQuery& query) {
    return EvaluateWindowsFirewall(Quibs::Platform::ReadWindowsFirewallPolicy(), query);
}
