#pragma once

#include "check/firewall_query.h"
#include "check/firewall_status.h"
#include "platform/windows_firewall_policy.h"

// What Windows' firewall, as its policy objects describe it, means for incoming TCP connections
// to the query's program and ports (kind Windows). Pure, so that a test can give any policy.
//
// A port is let in on a network profile when the firewall is off for it; otherwise not when the
// profile blocks all incoming connections or an enabled inbound block rule covers the program and
// the port (a block rule wins over allow rules); otherwise when an enabled inbound allow rule
// covers them or the profile's default for incoming connections is to allow. A rule covers them
// when it holds for the profile, its protocol is TCP or any, its local ports are any or list the
// port, its program is none or the program (compared without regard to case), and it is not
// bound to a service.
FirewallStatus EvaluateWindowsFirewall(const Quibs::Platform::WindowsFirewallPolicy& policy,
                                       const FirewallQuery& query);
