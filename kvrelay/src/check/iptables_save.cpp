/*
 * Turns the text of iptables-save into a NetfilterRuleset in two passes. The first splits each
 * line into words and gathers, table by table, the declared chains and the unparsed "-A" lines;
 * the second parses those lines into rules, since telling a jump from a target needs the table's
 * full set of chain names. A rule becomes a list of conditions and one action, and a test or
 * target that cannot be decided here is recorded as unknown. The chains of the tables end up in
 * one flat list, each carrying its table's name and its place on the way in.
 */
#include "check/iptables_save.h"

#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "text/ascii_case.h"
#include "text/decimal_number.h"

namespace {

using Condition = NetfilterRuleset::Condition;
using Action = NetfilterRuleset::Action;
using Chain = NetfilterRuleset::Chain;
using PortRange = NetfilterRuleset::PortRange;
using Rule = NetfilterRuleset::Rule;

// The words of a line as iptables-save quotes them: "..." holds blanks, \" a quote.
std::vector<std::string> Words(const std::string& line) {
    // inWord is kept apart from word's content so that a quoted empty string still counts as a
    // word: `--comment ""` gives two words, and the option after it is not taken for the comment's
    // value.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The character after a backslash is taken literally, so \" does not end the quotes; a
            // backslash that ends the line stays as it is.
            if (c == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it. An unclosed quote ends with the line.
    if (inWord) words.push_back(word);
    return words;
}

// Empty items between marks are kept, but none follows a trailing mark: "22,,80" gives three
// items, "22," one, and an empty text none.
std::vector<std::string> Split(const std::string& text, char mark) {
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, mark)) items.push_back(item);
    return items;
}

// The upper bound of 65535 keeps the cast below from losing digits.
std::optional<uint16_t> PortNumber(const std::string& text) {
    const std::optional<int64_t> value = Quibs::ParseDecimal(text, 0, 65535, {.maxLength = 5});
    if (!value) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// "35000", "34000:35100" (an open end: from 0, to 65535), "22,35000:35080"; nullopt for a
// service name or anything else.
std::optional<std::vector<PortRange>> Ports(const std::string& list) {
    std::vector<PortRange> ranges;
    for (const std::string& item : Split(list, ',')) {
        const size_t colon = item.find(':');
        const std::string lowText = item.substr(0, colon);
        const std::string highText = colon == std::string::npos ? lowText : item.substr(colon + 1);
        // An empty end counts as open only beside a colon: ":1024" is 0 to 1024, "1024:" is 1024
        // to 65535. An empty item without a colon goes to PortNumber instead.
        const std::optional<uint16_t> low = lowText.empty() && colon != std::string::npos ? 0 : PortNumber(lowText);
        const std::optional<uint16_t> high =
            highText.empty() && colon != std::string::npos ? 65535 : PortNumber(highText);
        // One unreadable item gives up the whole list, since dropping just that item would make
        // the rule seem to match fewer ports than it does.
        if (!low || !high || *low > *high) return std::nullopt;
        ranges.push_back({*low, *high});
    }
    if (ranges.empty()) return std::nullopt;
    return ranges;
}

// The kind stays at Condition's default; `what` names the test that could not be decided.
Condition Unknown(std::string what) {
    Condition condition;
    condition.what = std::move(what);
    return condition;
}

// For tests whose outcome is already known while parsing, because a dashboard's connection is
// incoming TCP from another device.
Condition Fixed(bool holds) {
    Condition condition;
    condition.kind = holds ? Condition::Kind::Holds : Condition::Kind::Fails;
    return condition;
}

// Targets that only count, log or mark the packet, or change its source: the next rule follows.
bool GoesOn(const std::string& target) {
    // Adding a name here claims that the packet goes on to the next rule. ReadRule turns a target
    // that is neither listed nor otherwise recognised into an unknown action.
    for (const char* known :
         {"LOG", "NFLOG", "ULOG", "MARK", "CONNMARK", "CT", "NOTRACK", "TRACE", "TCPMSS", "CLASSIFY", "DSCP", "TOS",
          "TTL", "SNAT", "MASQUERADE", "AUDIT", "SECMARK", "CONNSECMARK", "SET"}) {
        if (target == known) return true;
    }
    return false;
}

// One "-A CHAIN ..." line (without "-A CHAIN") as a rule; chains holds the table's chains, for
// jumps.
Rule ReadRule(const std::vector<std::string>& words, size_t first, const std::map<std::string, size_t>& chains) {
    // Each branch steps over its option's values, and the loop steps over the option itself. A
    // missing value reads as an empty string, and the extra step then ends the loop. An
    // unrecognised option takes the words up to the next one that starts with "-" or is "!", so a
    // following negation is not swallowed.
    Rule rule;
    bool negate = false;
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool hasValue = i + 1 < words.size();
        const std::string value = hasValue ? words[i + 1] : std::string();
        // iptables-save puts "!" before the option it negates, so the flag is held for the next
        // word and then cleared.
        if (word == "!") {
            negate = true;
            continue;
        }
        const bool negated = negate;
        negate = false;
        if (word == "-j" || word == "--jump" || word == "-g" || word == "--goto") {
            // What follows the target are its own options (--reject-with, --log-prefix).
            const bool jump = word == "-j" || word == "--jump";
            if (value == "ACCEPT") {
                rule.action.kind = Action::Kind::Accept;
            } else if (value == "DROP" || value == "REJECT") {
                rule.action.kind = Action::Kind::Drop;
            } else if (value == "RETURN") {
                rule.action.kind = Action::Kind::Return;
            } else if (chains.count(value) != 0) {
                // A jump comes back to the rule after this one when the called chain runs out; a
                // goto does not. The chain's name is kept for the lookup later.
                rule.action = {jump ? Action::Kind::Jump : Action::Kind::Goto, value};
            } else if (GoesOn(value)) {
                rule.action.kind = Action::Kind::None;
            } else if (value == "DNAT" || value == "REDIRECT" || value == "TPROXY") {
                rule.action = {Action::Kind::Unknown, "sends it elsewhere (" + value + ")"};
            } else if (value == "NFQUEUE" || value == "QUEUE") {
                rule.action = {Action::Kind::Unknown, "hands it to a program (" + value + ")"};
            } else {
                rule.action = {Action::Kind::Unknown, "hands it to the target " + value};
            }
            return rule;
        }
        if (word == "-p" || word == "--protocol") {
            const std::string protocol = Quibs::AsciiLower(value);
            // "all" and 0 include TCP. "-p udp" therefore fails, while "! -p udp" holds: false !=
            // true.
            const bool tcp = protocol == "tcp" || protocol == "6" || protocol == "all" || protocol == "0";
            rule.conditions.push_back(Fixed(tcp != negated));
            ++i;
        } else if (word == "-s" || word == "--source") {
            rule.conditions.push_back(Unknown("the source address"));
            ++i;
        } else if (word == "-d" || word == "--destination") {
            rule.conditions.push_back(Unknown("the destination address"));
            ++i;
        } else if (word == "-i" || word == "--in-interface") {
            // A dashboard never comes in on the loopback interface; which other it comes in on,
            // the check cannot know for sure.
            rule.conditions.push_back(value == "lo" ? Fixed(negated) : Unknown("the interface"));
            ++i;
        } else if (word == "-m" || word == "--match") {
            ++i;  // the module; its options follow, and are what tests the packet
        } else if (word == "--dport" || word == "--destination-port" || word == "--dports" ||
                   word == "--destination-ports") {
            // The negation is stored, not resolved, because the ports asked about are not known
            // while parsing.
            const std::optional<std::vector<PortRange>> ports = Ports(value);
            if (ports) {
                Condition condition;
                condition.kind = Condition::Kind::DestinationPort;
                condition.negated = negated;
                condition.ports = *ports;
                rule.conditions.push_back(condition);
            } else {
                rule.conditions.push_back(Unknown("destination ports the check cannot read"));
            }
            ++i;
        } else if (word == "--ctstate" || word == "--state") {
            Condition condition;
            condition.kind = Condition::Kind::ConnectionState;
            condition.negated = negated;
            // Lower case gives one spelling to compare with: "RELATED,ESTABLISHED" becomes
            // "related" and "established".
            for (const std::string& state : Split(value, ',')) condition.states.push_back(Quibs::AsciiLower(state));
            rule.conditions.push_back(condition);
            ++i;
        } else if (word == "--dst-type") {
            // "-m addrtype --dst-type LOCAL": the dashboards connect to an address of this computer.
            rule.conditions.push_back(value == "LOCAL" ? Fixed(!negated) : Unknown("the destination's type"));
            ++i;
        } else if (word == "--comment") {
            ++i;
        } else if (word == "--syn" || word == "--tcp-flags") {
            rule.conditions.push_back(Unknown("TCP flags"));
            // --tcp-flags takes two values, the mask and the flags that must be set; --syn takes
            // none.
            if (word == "--tcp-flags") i += 2;
        } else {
            // An option not known here, with its values (the words up to the next option).
            rule.conditions.push_back(Unknown("the option " + word));
            while (i + 1 < words.size() && !words[i + 1].starts_with('-') && words[i + 1] != "!") ++i;
        }
    }
    // Reached by a rule without -j or -g, which is legal and just counts packets; its action stays
    // at the default.
    return rule;
}

// Where on the way in the built-in chain decides: the kernel's priorities of the tables' hooks.
int Order(const std::string& table, const std::string& chain) {
    static const std::map<std::string, int> kPriorities = {
        {"raw", -300}, {"mangle", -150}, {"nat", -100}, {"filter", 0}, {"security", 50}};
    const auto found = kPriorities.find(table);
    const int priority = found == kPriorities.end() ? 0 : found->second;
    // nat's INPUT chain comes after filter's (its priority is 100 there).
    const int input = table == "nat" ? 100 : priority;
    // The two bases put every PREROUTING chain before every INPUT chain whatever the priorities:
    // mangle's PREROUTING gets 999850, filter's INPUT 2000000 and nat's INPUT 2000100. Other
    // chains share the second base, but Passed refuses them.
    return chain == "PREROUTING" ? 1000000 + priority : 2000000 + input;
}

// Whether a dashboard's connection goes through the built-in chain of the table.
bool Passed(const std::string& table, const std::string& chain) {
    // User-defined chains get false too: a packet enters them through a jump, not from a hook.
    if (chain == "PREROUTING") return table == "raw" || table == "mangle" || table == "nat";
    if (chain == "INPUT") return table == "mangle" || table == "nat" || table == "filter" || table == "security";
    return false;
}

}  // namespace

std::optional<NetfilterRuleset> ReadIptablesSave(const std::string& text, std::string* error) {
    struct Table {
        std::string name;
        std::vector<Chain> chains;
        // Maps a chain's name to its index in `chains`; an index stays valid while that vector
        // grows, as a pointer might not.
        std::map<std::string, size_t> byName;
        std::vector<std::vector<std::string>> appends;  // the "-A" lines, read once every chain is known
    };
    std::vector<Table> tables;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#') continue;
        if (words[0][0] == '*') {
            tables.push_back({words[0].substr(1), {}, {}, {}});
        } else if (tables.empty()) {
            // Text before the first "*table" line, such as a warning printed to the same output,
            // belongs to no table.
            continue;
        } else if (words[0][0] == ':') {
            Table& table = tables.back();
            Chain chain;
            chain.table = table.name;
            chain.name = words[0].substr(1);
            chain.passed = Passed(table.name, chain.name) ? Chain::Passed::Always : Chain::Passed::No;
            // ":INPUT DROP [0:0]" gives true. A user-defined chain has "-" in place of a policy
            // and gives false.
            chain.dropPolicy = words.size() > 1 && words[1] == "DROP";
            chain.order = Order(table.name, chain.name);
            // The index is taken before the push, so it is the one the new chain is about to get.
            table.byName[chain.name] = table.chains.size();
            table.chains.push_back(std::move(chain));
        } else if (words[0] == "-A" && words.size() >= 2) {
            tables.back().appends.push_back(words);
        }
    }
    if (tables.empty()) {
        *error = "it printed no table";
        return std::nullopt;
    }
    std::vector<Chain> chains;
    for (Table& table : tables) {
        // Numbers start again at 1 for each chain of each table, so a label gives the rule's
        // position within its own chain.
        std::map<std::string, size_t> count;
        for (const std::vector<std::string>& words : table.appends) {
            const auto chain = table.byName.find(words[1]);
            if (chain == table.byName.end()) continue;
            Rule rule = ReadRule(words, 2, table.byName);
            rule.label = "rule " + std::to_string(++count[words[1]]);
            table.chains[chain->second].rules.push_back(std::move(rule));
        }
        // The indexes in byName are of no use after this move, so the table's rules must all be
        // attached by now. Chains of the same name in different tables stay apart through their
        // table field.
        for (Chain& chain : table.chains) chains.push_back(std::move(chain));
    }
    return NetfilterRuleset(NetfilterRuleset::Dialect::Iptables, std::move(chains));
}
