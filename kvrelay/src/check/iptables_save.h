#pragma once

#include <optional>
#include <string>

#include "check/netfilter_ruleset.h"

// The rules that `iptables-save` prints (the text iptables reads back with iptables-restore:
// "*raw", ":PREROUTING ACCEPT [0:0]", "-A PREROUTING -p tcp -m tcp --dport 35000 -j DROP",
// "COMMIT"), for computers where nft is not installed. A dashboard's connection passes the
// PREROUTING chains of the raw, mangle and nat tables and the INPUT chains of the mangle, nat,
// filter and security tables. An option not known here becomes a condition that cannot be told,
// never one that holds or fails. iptables has no other form to read: this text is its only one.
//
// nullopt, with *error saying why, when text holds no table.
std::optional<NetfilterRuleset> ReadIptablesSave(const std::string& text, std::string* error);
