#pragma once

#include <optional>
#include <string>

#include "check/netfilter_ruleset.h"

// The ruleset that `nft -j list ruleset` prints (nftables 0.9 and later; JSON schema version 1),
// read with the JSON library. output may hold other lines besides the JSON (warnings nft writes to
// standard error): the line that holds the JSON is read.
//
// Every rule is kept with what it does to a dashboard's packet (netfilter_ruleset.h): a match or
// statement not known here becomes a condition that cannot be told, never one that holds or
// fails. Named sets of ports are looked up in their elements unless the ruleset changes them as
// it runs (dynamic sets, sets with time-outs). nullopt, with *error saying why, when output holds
// no ruleset.
std::optional<NetfilterRuleset> ReadNftablesJson(const std::string& output, std::string* error);
