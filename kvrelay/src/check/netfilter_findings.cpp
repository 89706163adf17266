/*
 * Turns the ruleset text carried by the facts into findings a user can act on. The text is parsed
 * into a NetfilterRuleset, its filtering chains are collected, each port is judged, and ports with
 * equal judgements are merged before the lines are worded. Rules that cannot be parsed, or that
 * filter nothing incoming, end the work early with a single finding. The suggested commands are
 * built from the chains a judgement lists in toOpen. Those are pointers into the parsed ruleset,
 * so it must outlive the groups made from them.
 */
#include "check/netfilter_findings.h"

#include <optional>
#include <string>
#include <utility>

#include "check/text_list.h"
#include "check/iptables_save.h"
#include "check/netfilter_ruleset.h"
#include "check/nftables_json.h"

namespace {

using Kind = CheckFinding::Kind;
using Answer = NetfilterRuleset::Answer;
using Chain = NetfilterRuleset::Chain;
using Dialect = NetfilterRuleset::Dialect;
using Firewall = FirewallStatus;

std::string TcpList(const std::vector<int32_t>& ports) {
    std::vector<std::string> specs;
    for (int32_t port : ports) specs.push_back(std::to_string(port) + "/tcp");
    return JoinAnd(specs);
}

// The commands that put an accept rule for the ports at the top of each chain: a chain that
// accepts a packet hands it on to the next chain, so every chain that does not let the ports in
// needs one.
std::string OpenCommands(Dialect dialect, const std::vector<const Chain*>& chains, const std::vector<int32_t>& ports) {
    std::vector<std::string> numbers;
    for (int32_t port : ports) numbers.push_back(std::to_string(port));
    std::vector<std::string> commands;
    for (const Chain* chain : chains) {
        if (dialect == Dialect::Nftables) {
            // A single port stands bare, while several need an nft set: 35000 and 35001 give "tcp
            // dport { 35000, 35001 }".
            const std::string list = numbers.size() == 1 ? numbers[0] : "{ " + Join(numbers, ", ") + " }";
            // For nftables the chain's table text holds the family too, as in "inet filter",
            // because nft would otherwise assume the ip family.
            commands.push_back("sudo nft insert rule " + chain->table + " " + chain->name + " tcp dport " + list +
                               " accept");
        } else {
            // iptables works on the filter table when no -t is given, so only chains of another
            // table need theirs named.
            const std::string table = chain->table == "filter" ? "" : "-t " + chain->table + " ";
            // Plain --dport takes one port or one range, so separate ports go through the
            // multiport match, as in "-m multiport --dports 35000,35001".
            const std::string match =
                numbers.size() == 1 ? "--dport " + numbers[0] : "-m multiport --dports " + Join(numbers, ",");
            commands.push_back("sudo iptables " + table + "-I " + chain->name + " -p tcp " + match + " -j ACCEPT");
        }
    }
    // Joined with &&, a command that fails stops the ones after it, so a failure is not buried
    // under later output.
    std::string text = Join(commands, " && ");
    // nft insert changes only the running ruleset, which is lost at a reboot, hence the reminder
    // about the file.
    if (dialect == Dialect::Nftables) {
        text += commands.size() == 1 ? " (and the same rule in /etc/nftables.conf to keep it)"
                                     : " (and the same rules in /etc/nftables.conf to keep them)";
    }
    return text;
}

// Where the rules could not be read: the chain a Debian computer's nftables.conf names.
std::vector<Chain> DefaultChain(Dialect dialect) {
    // Only table and name are set, since OpenCommands reads nothing else of a chain.
    Chain chain;
    chain.table = dialect == Dialect::Nftables ? "inet filter" : "filter";
    chain.name = dialect == Dialect::Nftables ? "input" : "INPUT";
    return {chain};
}

std::string ReadingText(const Firewall& firewall) {
    std::string text = Join(firewall.notes, "; ");
    if (!firewall.unread.empty()) {
        // The separator is added only when notes came first, so the text never starts with "; ".
        text += (text.empty() ? "" : "; ") + std::string("could not be read: ") + Join(firewall.unread, "; ");
    }
    return text;
}

}  // namespace

std::vector<CheckFinding> NetfilterFindings(const CheckFacts& facts) {
    const Firewall& firewall = facts.firewall;
    std::vector<CheckFinding> findings;
    if (firewall.rules.empty()) return findings;
    // The kind picks the parser, the query named in messages and the command syntax together, so
    // the three cannot disagree.
    const Dialect dialect = firewall.kind == Firewall::Kind::Iptables ? Dialect::Iptables : Dialect::Nftables;
    const std::string name = dialect == Dialect::Nftables ? "nftables" : "iptables";
    const std::string query = dialect == Dialect::Nftables ? "nft -j list ruleset" : "iptables-save";
    // The order of the facts' ports is kept from here on and decides the order of the findings.
    std::vector<int32_t> all;
    for (const CheckFacts::Port& port : facts.ports) all.push_back(port.port);

    std::string error;
    const std::optional<NetfilterRuleset> ruleset = dialect == Dialect::Nftables
                                                        ? ReadNftablesJson(firewall.rules, &error)
                                                        : ReadIptablesSave(firewall.rules, &error);
    if (!ruleset) {
        const std::vector<Chain> fallback = DefaultChain(dialect);
        // Without a parsed ruleset no port can be judged, so one warning covers all ports. The
        // pointer passed on refers into fallback, which has to stay alive during the call.
        findings.push_back(
            {Kind::Warning, "firewall: the " + name + " rules could not be read (" + query + ": " + error + ")",
             "if it does not let " + TcpList(all) + " in yet: " + OpenCommands(dialect, {&fallback.front()}, all)});
        return findings;
    }

    const std::vector<const Chain*> filtering = ruleset->FilteringChains();
    if (filtering.empty()) {
        std::string reading = ReadingText(firewall);
        reading += (reading.empty() ? "" : "; ") + std::string("no ") + name + " rule filters incoming connections";
        // "Nothing filters" is a firm answer only if every earlier query could be read. With ufw
        // unread, for example, it might still filter, so the same result becomes a warning.
        if (firewall.unread.empty()) {
            findings.push_back({Kind::Ok, "firewall: none filters incoming connections (" + reading + ")", ""});
        } else {
            findings.push_back({Kind::Warning, "firewall: " + reading,
                                "run the check as root (sudo kvrelay --check), which may read it"});
        }
        return findings;
    }

    // Each port's judgement; ports judged alike for the same reason share a line, in the order of
    // the first of them.
    struct Group {
        NetfilterRuleset::Judgement judgement;
        std::vector<int32_t> ports;
    };
    std::vector<Group> groups;
    for (int32_t port : all) {
        NetfilterRuleset::Judgement judgement = ruleset->Judge(static_cast<uint16_t>(port));
        bool joined = false;
        for (Group& group : groups) {
            const NetfilterRuleset::Judgement& other = group.judgement;
            // toOpen is compared as well, because a group shares one set of commands. If 35000 and
            // 35002 are let in and 35001 is dropped, the groups are {35000, 35002} and {35001}.
            if (other.answer == judgement.answer && other.why == judgement.why && other.toOpen == judgement.toOpen) {
                group.ports.push_back(port);
                joined = true;
                break;
            }
        }
        // The group is added after the loop has ended, as growing the vector inside it would
        // invalidate the reference being iterated.
        if (!joined) groups.push_back({std::move(judgement), {port}});
    }

    std::vector<std::string> names;
    for (const Chain* chain : filtering) names.push_back(ruleset->ChainName(*chain));
    // The chain list is used only for ports let in; the other answers name the deciding rule or
    // policy through why.
    const std::string where = std::string(names.size() == 1 ? " (chain " : " (chains ") + JoinAnd(names) + ")";
    for (const Group& group : groups) {
        const std::string ports = TcpList(group.ports);
        // For Answer::Yes, toOpen is empty and this text goes unused, so that finding carries an
        // empty fix.
        const std::string fix = OpenCommands(dialect, group.judgement.toOpen, group.ports);
        switch (group.judgement.answer) {
            case Answer::Yes:
                findings.push_back(
                    {Kind::Ok, "firewall: " + name + " is active and lets " + ports + " in" + where, ""});
                break;
            case Answer::No:
                findings.push_back(
                    {Kind::Problem,
                     "firewall: " + name + " is active and does not let " + ports + " in: " + group.judgement.why,
                     fix});
                break;
            case Answer::Unknown:
                findings.push_back({Kind::Warning,
                                    "firewall: " + name + " is active; whether it lets " + ports +
                                        " in cannot be told: " + group.judgement.why,
                                    "if it does not let " + ports + " in yet: " + fix});
                break;
        }
    }
    return findings;
}
