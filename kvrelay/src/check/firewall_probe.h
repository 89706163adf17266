#pragma once

#include "check/firewall_query.h"
#include "check/firewall_status.h"

// The computer's firewall as an ordinary user can read it, for the query's ports. Reading changes
// nothing and needs no administrator. Linux: NetfilterReader over the system's files and programs,
// each query run within a time bound (a query that does not answer within a few seconds counts
// as unread: firewall-cmd asks its daemon over D-Bus, and a daemon that hangs must not hang the
// check). Windows: the firewall's policy objects (platform/windows_firewall_policy.h), judged by
// EvaluateWindowsFirewall. Call from one thread at a time; on Windows it initialises COM on the
// calling thread for the call.
FirewallStatus ProbeFirewall(const FirewallQuery& query);
