/*
 * Turns the JSON ruleset that nft prints into the chains and rules that NetfilterRuleset judges.
 * ReadNftablesJson picks out the JSON line and goes over its objects several times: first for the
 * sets that rules update, then for the sets themselves, then for the chains, and last for the
 * rules, which need both sets and chains to be known. A Reader, made for the table of the rule at
 * hand, translates each rule into conditions and an action. What it cannot interpret becomes an
 * Unknown condition or action with a phrase for the player, so a doubtful rule is kept as doubtful
 * and not silently dropped.
 */
#include "check/nftables_json.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using Condition = NetfilterRuleset::Condition;
using Action = NetfilterRuleset::Action;
using Chain = NetfilterRuleset::Chain;
using PortRange = NetfilterRuleset::PortRange;
using Rule = NetfilterRuleset::Rule;

// A named set of ports, by "family table name"; nullopt: its elements are not what they will be
// when a dashboard comes (the ruleset adds to it or lets elements time out).
using Sets = std::map<std::string, std::optional<std::vector<PortRange>>>;

// The pointer leads into the given object and lives only as long as it does. A key whose value is
// JSON null still gives a pointer, so null here means that the key is absent or that the value is
// no object at all.
const json* Member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// An absent value, a value of another type and an empty string all come out as "", so callers need
// only one test for "nothing usable".
std::string Text(const json* value) { return value != nullptr && value->is_string() ? value->get<std::string>() : ""; }

// The one key of a statement or expression object ({"accept": null}, {"payload": {...}}).
std::string KeyOf(const json& object) {
    // An object with two or more keys gives "" as well, because it would not be clear which key
    // names the statement; callers treat that as unreadable.
    return object.is_object() && object.size() == 1 ? object.begin().key() : std::string();
}

std::optional<uint16_t> PortNumber(const json& value) {
    // The type is tested first because get throws on a string. The bound is tested before the
    // cast, which would otherwise turn 65536 into port 0.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > 65535) return std::nullopt;
    return static_cast<uint16_t>(value.get<uint64_t>());
}

// A port, a range {"range": [a, b]}, or nullopt.
std::optional<PortRange> PortItem(const json& item) {
    // A single port becomes a range with equal ends: 35000 gives 35000 to 35000. PortMatch relies
    // on this to recognise one port.
    if (const std::optional<uint16_t> port = PortNumber(item)) return PortRange{*port, *port};
    const json* range = Member(item, "range");
    if (range == nullptr || !range->is_array() || range->size() != 2) return std::nullopt;
    const std::optional<uint16_t> low = PortNumber((*range)[0]);
    const std::optional<uint16_t> high = PortNumber((*range)[1]);
    // Port 0 passes as an end, since the optionals are tested for being set and not for their
    // value. A reversed range is refused, so low <= high holds for every range made here.
    if (!low || !high || *low > *high) return std::nullopt;
    return PortRange{*low, *high};
}

// The items of an array of ports and ranges; nullopt when one is anything else.
std::optional<std::vector<PortRange>> PortItems(const json& items) {
    if (!items.is_array()) return std::nullopt;
    std::vector<PortRange> ranges;
    for (const json& item : items) {
        const std::optional<PortRange> range = PortItem(item);
        // All or nothing: a list cut down to its readable items would look complete and lead to a
        // definite answer about ports it never mentioned.
        if (!range) return std::nullopt;
        ranges.push_back(*range);
    }
    return ranges;
}

// Reads the rules of one table. It only borrows the sets, so they must outlive it, and the table's
// name is needed because named sets are looked up within the rule's own table.
struct Reader {
    const Sets& sets;
    std::string table;  // "inet filter"

    // The ports that the right side of a match names: a port, a range, an anonymous set, a named
    // set; nullopt, with *what said, when the check cannot tell which.
    std::optional<std::vector<PortRange>> Ports(const json& right, std::string* what) const {
        if (const std::optional<PortRange> item = PortItem(right)) return std::vector<PortRange>{*item};
        if (const json* set = Member(right, "set")) {
            // An anonymous set with an unreadable item falls through: right is then an object, its
            // name below stays empty, and the last message is given.
            if (std::optional<std::vector<PortRange>> items = PortItems(*set)) return items;
        }
        const std::string name = right.is_string() ? right.get<std::string>() : "";
        if (name.size() > 1 && name[0] == '@') {
            // In table "inet filter", "@web" is looked up as "inet filter web", the key under
            // which ReadNftablesJson stores it.
            const auto found = sets.find(table + " " + name.substr(1));
            // The entry can exist and still hold nullopt, so both are tested. A set known to be
            // empty passes and gives an empty list, which is a readable answer.
            if (found != sets.end() && found->second) return found->second;
            *what = found == sets.end() ? "the set " + name + ", not in the ruleset"
                                        : "the set " + name + ", whose elements change as the firewall runs";
            return std::nullopt;
        }
        *what = "destination ports the check cannot read";
        return std::nullopt;
    }

    // A match on the destination port.
    Condition PortMatch(const std::string& op, const json& right) const {
        std::string what;
        const std::optional<std::vector<PortRange>> ports = Ports(right, &what);
        if (!ports) return Unknown(what);
        Condition condition;
        condition.kind = Condition::Kind::DestinationPort;
        condition.ports = *ports;
        // With these operators the ports are taken as listed, however many there are, and "!="
        // only marks the condition as negated.
        if (op == "==" || op == "in" || op == "!=") {
            condition.negated = op == "!=";
            return condition;
        }
        // "tcp dport < 1024": one port and a comparison.
        const bool one = ports->size() == 1 && (*ports)[0].low == (*ports)[0].high;
        // The 0 for "not one port" is a placeholder; every branch that uses port tests one first.
        const uint16_t port = one ? (*ports)[0].low : 0;
        // "< 1024" becomes 0 to 1023. Without the test for 0, port - 1 would wrap to 65535 and "<
        // 0" would match every port instead of none.
        if (one && op == "<" && port > 0) {
            condition.ports = {{0, static_cast<uint16_t>(port - 1)}};
        } else if (one && op == "<=") {
            // The bound itself is included here, so "<= 1024" becomes 0 to 1024, and no guard is
            // needed because nothing is subtracted.
            condition.ports = {{0, port}};
        } else if (one && op == ">" && port < 65535) {
            // "> 1023" becomes 1024 to 65535. For 65535 itself port + 1 would wrap to 0, so that
            // case goes to the Unknown branch.
            condition.ports = {{static_cast<uint16_t>(port + 1), 65535}};
        } else if (one && op == ">=") {
            condition.ports = {{port, 65535}};
        } else {
            return Unknown("a comparison of the destination port the check cannot read");
        }
        return condition;
    }

    // A fresh Condition already has the kind Unknown, so only the text saying what it looks at has
    // to be set.
    static Condition Unknown(std::string what) {
        Condition condition;
        condition.what = std::move(what);
        return condition;
    }

    // For tests whose result is the same for every dashboard packet, so that the judgement needs
    // no further data about them.
    static Condition Fixed(bool holds) {
        Condition condition;
        condition.kind = holds ? Condition::Kind::Holds : Condition::Kind::Fails;
        return condition;
    }

    // The words or numbers that the right side of a match lists; nullopt for anything else.
    static std::optional<std::vector<std::string>> Values(const json& right) {
        const json* set = Member(right, "set");
        // Three shapes are read alike: {"set": [...]}, a bare array and a single value.
        const json& items = set != nullptr ? *set : right;
        std::vector<std::string> values;
        auto add = [&values](const json& item) {
            if (item.is_string()) {
                values.push_back(item.get<std::string>());
            } else if (item.is_number_unsigned()) {
                // Numbers become decimal text, so that protocol 6 can be compared with the "6"
                // that callers list beside "tcp".
                values.push_back(std::to_string(item.get<uint64_t>()));
            } else {
                return false;
            }
            return true;
        };
        if (items.is_array()) {
            for (const json& item : items) {
                // A range, a prefix or any other object in the list makes the whole list
                // unreadable, because a comparison with the remaining values could wrongly come
                // out as "not listed".
                if (!add(item)) return std::nullopt;
            }
        } else if (!add(items)) {
            return std::nullopt;
        }
        return values;
    }

    // A match on a value a dashboard's packet has (its protocol, its state): it holds where the
    // listed values take in one of ours.
    static Condition ValueMatch(const std::string& op, const json& right, const std::vector<std::string>& ours,
                                const std::string& what) {
        const std::optional<std::vector<std::string>> values = Values(right);
        if (!values || (op != "==" && op != "in" && op != "!=")) return Unknown(what);
        bool in = false;
        for (const std::string& value : *values) {
            for (const std::string& our : ours) in = in || value == our;
        }
        // The operator flips the result. "meta l4proto { tcp, udp }" finds tcp, so true != false
        // holds; "!= tcp" gives true != true and fails; "!= udp" finds nothing, so false != true
        // holds.
        return Fixed(in != (op == "!="));
    }

    // A match on the interface: one that names only the loopback interface fails for a
    // dashboard (or holds, negated); any other cannot be told.
    static Condition LoopbackMatch(const std::string& op, const json& right, const std::string& loopback,
                                   const std::string& what) {
        const std::optional<std::vector<std::string>> names = Values(right);
        // An empty list must stop here: the loop below would find no other name in it and a fixed
        // result would follow.
        if (!names || names->empty() || (op != "==" && op != "!=")) return Unknown(what);
        for (const std::string& name : *names) {
            if (name != loopback) return Unknown(what);
        }
        // Only the loopback name is left at this point. "iifname lo" therefore fails for a
        // dashboard and "iifname != lo" holds.
        return Fixed(op == "!=");
    }

    Condition Match(const json& match) const {
        const json* left = Member(match, "left");
        const json* right = Member(match, "right");
        const std::string op = Text(Member(match, "op"));
        if (left == nullptr || right == nullptr) return Unknown("what the check cannot read");
        const std::string kind = KeyOf(*left);
        if (kind.empty()) return Unknown("what the check cannot read");
        // kind was taken from this very object, so Member finds it and the dereference never meets
        // a null pointer.
        const json& inner = *Member(*left, kind.c_str());

        if (kind == "payload") {
            const std::string protocol = Text(Member(inner, "protocol"));
            const std::string field = Text(Member(inner, "field"));
            // "th" is nft's generic transport header; for the TCP connection judged here its
            // destination port is the TCP one.
            if (protocol == "tcp" || protocol == "th") {
                if (field == "dport") return PortMatch(op, *right);
                return Unknown(field == "flags" ? "TCP flags" : "the " + protocol + " header's " + field);
            }
            if (protocol == "ip") {
                if (field == "protocol") return ValueMatch(op, *right, {"tcp", "6"}, "the IP protocol");
                if (field == "saddr") return Unknown("the source address");
                if (field == "daddr") return Unknown("the destination address");
                return Unknown("the IP header's " + field);
            }
            // The header of another protocol: nft matches it only in packets of that protocol.
            for (const char* other : {"ip6", "udp", "udplite", "sctp", "dccp", "icmp", "icmpv6", "igmp", "arp", "esp",
                                      "ah", "comp", "gre"}) {
                // The operator is left out on purpose: "udp dport != 53" does not match a TCP
                // packet either, so a negated test fails just like a plain one.
                if (protocol == other) return Fixed(false);
            }
            return Unknown(protocol.empty() ? "raw packet bytes" : "the " + protocol + " header");
        }
        if (kind == "meta") {
            const std::string key = Text(Member(inner, "key"));
            if (key == "l4proto") return ValueMatch(op, *right, {"tcp", "6"}, "the transport protocol");
            if (key == "nfproto") return ValueMatch(op, *right, {"ipv4", "2"}, "the network protocol");
            if (key == "protocol") return ValueMatch(op, *right, {"ip", "2048"}, "the network protocol");
            if (key == "pkttype") return ValueMatch(op, *right, {"host", "0"}, "the packet's type");
            // A dashboard never comes in on the loopback interface; which other it comes in on, the
            // check cannot know for sure.
            if (key == "iifname" || key == "iif") return LoopbackMatch(op, *right, "lo", "the interface");
            if (key == "iiftype") return LoopbackMatch(op, *right, "loopback", "the interface's type");
            return Unknown("meta " + key);
        }
        if (kind == "ct") {
            const std::string key = Text(Member(inner, "key"));
            // Unlike the protocol, the state has no fixed result: it is new for the first packet
            // and established for later ones, and both are judged. The listed states are therefore
            // kept for the walk through the chain.
            if (key == "state") {
                const std::optional<std::vector<std::string>> states = Values(*right);
                if (!states || (op != "==" && op != "in" && op != "!=")) return Unknown("the connection's state");
                Condition condition;
                condition.kind = Condition::Kind::ConnectionState;
                condition.negated = op == "!=";
                condition.states = *states;
                return condition;
            }
            return Unknown("ct " + key);
        }
        if (kind == "fib") {
            // "fib daddr type local": the dashboards connect to an address of this computer.
            const std::string result = Text(Member(inner, "result"));
            const json* flags = Member(inner, "flags");
            // Only a lookup by destination address alone is decided. With a further flag, such as
            // the interface, the result would depend on something the check does not know.
            const bool daddr = flags != nullptr && flags->is_array() && flags->size() == 1 && (*flags)[0] == "daddr";
            if (result == "type" && daddr) return ValueMatch(op, *right, {"local"}, "a route lookup");
            return Unknown("a route lookup");
        }
        if (kind == "&" || kind == "|" || kind == "^") {
            const json* operands = &inner;
            const json* first = operands->is_array() && !operands->empty() ? &(*operands)[0] : nullptr;
            const json* payload = first != nullptr ? Member(*first, "payload") : nullptr;
            // In "tcp flags & (syn | ack) == syn" the left side is {"&": [payload, mask]}, so the
            // first operand shows which field is tested. The result is Unknown either way; only
            // the wording gets more precise.
            if (payload != nullptr && Text(Member(*payload, "field")) == "flags") return Unknown("TCP flags");
            return Unknown("bits of the packet");
        }
        return Unknown(kind.empty() ? "what the check cannot read" : "a match on " + kind);
    }

    // The verdict a statement gives; nullopt when it is no verdict.
    static std::optional<Action> Verdict(const json& statement) {
        // nullopt means "not a verdict" and lets Rules try its other kinds of statement. That
        // differs from "continue", which is a verdict with the action None.
        const std::string key = KeyOf(statement);
        Action action;
        if (key == "accept") {
            action.kind = Action::Kind::Accept;
        } else if (key == "drop" || key == "reject") {
            action.kind = Action::Kind::Drop;
        } else if (key == "return") {
            action.kind = Action::Kind::Return;
        } else if (key == "continue") {
            action.kind = Action::Kind::None;
        } else if (key == "jump" || key == "goto") {
            action.kind = key == "jump" ? Action::Kind::Jump : Action::Kind::Goto;
            // The const operator[] requires the key to exist, which KeyOf has just established.
            action.target = Text(Member(statement[key], "target"));
            // With no readable target the jump could not be followed, so it becomes an unknown
            // action that carries its own explanation.
            if (action.target.empty()) {
                action.kind = Action::Kind::Unknown;
                action.target = "jumps to a chain the check cannot read";
            }
        } else if (key == "queue") {
            action.kind = Action::Kind::Unknown;
            action.target = "hands it to a program (queue)";
        } else if (key == "dnat" || key == "redirect" || key == "tproxy" || key == "fwd") {
            // These change where the packet ends up, so whether it reaches the dashboard's port
            // cannot be read from the filter rules alone.
            action.kind = Action::Kind::Unknown;
            action.target = "sends it elsewhere (" + key + ")";
        } else if (key == "synproxy") {
            action.kind = Action::Kind::Unknown;
            action.target = "answers it itself (synproxy)";
        } else {
            return std::nullopt;
        }
        return action;
    }

    // The rules that one rule of nft's stands for: one, or one per entry of a verdict map
    // ("tcp dport vmap { 35000 : accept, 35080 : drop }"), each behind the rule's own conditions.
    std::vector<Rule> Rules(const json& rule) const {
        Rule made;
        const json* handle = Member(rule, "handle");
        made.label = handle != nullptr && handle->is_number_unsigned()
                         ? "rule handle " + std::to_string(handle->get<uint64_t>())
                         : "a rule without a handle";
        const json* expressions = Member(rule, "expr");
        if (expressions == nullptr || !expressions->is_array()) {
            // The rule is kept with an unknown condition and action. Leaving it out would let
            // later rules or the policy give a definite answer that this rule might overturn.
            made.conditions.push_back(Unknown("statements the check cannot read"));
            made.action = {Action::Kind::Unknown, "does what the check cannot read"};
            return {made};
        }
        for (const json& statement : *expressions) {
            if (made.action.kind != Action::Kind::None) break;  // nothing after a verdict is reached
            const std::string key = KeyOf(statement);
            if (key == "match") {
                made.conditions.push_back(Match(statement["match"]));
            } else if (key == "vmap") {
                // The conditions collected so far travel along in made, and each entry of the map
                // gets its own copy of them.
                return VerdictMap(made, statement["vmap"]);
            } else if (const std::optional<Action> verdict = Verdict(statement)) {
                // After "continue" the action is still None, so the loop goes on to the next
                // statement.
                made.action = *verdict;
            } else if (key == "xt") {
                // A compatibility expression of iptables-nft, which JSON shows by name only.
                const json& xt = statement["xt"];
                const std::string name = Text(Member(xt, "name"));
                // An iptables target decides what happens to the packet and so sets the action,
                // which ends the loop. A match only restricts the rule and becomes a condition.
                if (Text(Member(xt, "type")) == "target") {
                    made.action = {Action::Kind::Unknown, "hands it to the iptables target " + name};
                } else {
                    made.conditions.push_back(Unknown("the iptables match " + name));
                }
            } else if (key == "limit" || key == "quota" || key == "meter" || key == "ct count" || key == "numgen" ||
                       key == "last") {
                // A limit stands in the place of a condition: the statements after it apply only
                // while it lets the packet through, so a following accept is no longer certain.
                made.conditions.push_back(Unknown(key == "limit"   ? "a rate limit"
                                                  : key == "quota" ? "a quota"
                                                                   : "a count of packets or connections"));
            } else if (key == "counter" || key == "log" || key == "mangle" || key == "notrack" || key == "set" ||
                       key == "snat" || key == "masquerade" || key == "dup" || key == "ct helper" ||
                       key == "ct timeout" || key == "ct expectation" || key == "flow" || key == "secmark" ||
                       key == "comment") {
                // Counts, logs or marks the packet, or changes only its source: not what becomes of it.
            } else {
                // An unfamiliar statement might stop the rule from applying. As an unknown
                // condition it makes the rule's verdict uncertain, not wrongly sure.
                made.conditions.push_back(Unknown(key.empty() ? "a statement the check cannot read"
                                                              : "a statement the check does not know (" + key + ")"));
            }
        }
        return {made};
    }

    std::vector<Rule> VerdictMap(const Rule& before, const json& vmap) const {
        // The fallback for the whole map: one rule with the conditions read so far and an unknown
        // action.
        Rule unknown = before;
        unknown.action = {Action::Kind::Unknown, "looks its verdict up in a map the check cannot read"};
        const json* key = Member(vmap, "key");
        const json* data = Member(vmap, "data");
        const json* entries = data != nullptr ? Member(*data, "set") : nullptr;
        // A reference to a named map ends here too: its data is a string such as "@verdicts", in
        // which Member finds no "set".
        if (key == nullptr || entries == nullptr || !entries->is_array()) return {unknown};
        std::vector<Rule> rules;
        for (const json& entry : *entries) {
            // One unreadable entry gives up the whole map, even when earlier entries were read,
            // because the port asked about could be the one in that entry.
            if (!entry.is_array() || entry.size() != 2) return {unknown};
            const std::optional<Action> verdict = Verdict(entry[1]);
            if (!verdict) return {unknown};
            Rule rule = before;
            // Each entry is rewritten as an ordinary match, so that Match can read it. "tcp dport
            // vmap { 35000 : accept, 35080 : drop }" gives one rule with dport == 35000 and
            // accept, and one with dport == 35080 and drop, both under the same label.
            json match = {{"op", "=="}, {"left", *key}, {"right", entry[0]}};
            rule.conditions.push_back(Match(match));
            rule.action = *verdict;
            rules.push_back(std::move(rule));
        }
        return rules;
    }
};

// Where on the way in the chain decides (NetfilterRuleset::Chain::order).
int Order(const json& chain) {
    const std::string hook = Text(Member(chain, "hook"));
    // Hooks other than ingress and prerouting share rank 2. That does no harm to chains of other
    // hooks, since PassedBy marks them as not passed.
    const int rank = hook == "ingress" ? 0 : hook == "prerouting" ? 1 : 2;
    const json* priority = Member(chain, "prio");
    // The clamp keeps a priority from carrying a chain into another hook's span: ingress ends at
    // 100000 and prerouting starts at 900000. A prerouting chain of priority -300 gets 999700, an
    // input chain of priority 0 gets 2000000. A priority that is no integer counts as 0.
    const int prio = priority != nullptr && priority->is_number_integer()
                         ? static_cast<int>(std::clamp<int64_t>(priority->get<int64_t>(), -100000, 100000))
                         : 0;
    return rank * 1000000 + prio;
}

// The chain's place on a dashboard's way in.
Chain::Passed PassedBy(const std::string& family, const json& chain) {
    const std::string hook = Text(Member(chain, "hook"));
    if (hook.empty()) return Chain::Passed::No;  // jumped to only
    // Bound to the loopback device alone, it never sees a dashboard.
    const json* device = Member(chain, "dev");
    // Values reads a single name and a list alike. The list must be exactly "lo": a chain bound to
    // "lo" and another device can still see a dashboard.
    if (device != nullptr && Reader::Values(*device) == std::optional<std::vector<std::string>>({"lo"})) {
        return Chain::Passed::No;
    }
    if (family == "ip" || family == "inet") {
        if (hook == "prerouting" || hook == "input") return Chain::Passed::Always;
        if (hook == "ingress") return Chain::Passed::OnItsDevice;
    }
    if (family == "netdev" && hook == "ingress") return Chain::Passed::OnItsDevice;
    if (family == "bridge" && (hook == "prerouting" || hook == "input")) return Chain::Passed::OnItsDevice;
    // What is left are families such as ip6 and arp, and hooks such as forward and output, which
    // an incoming IPv4 connection to this computer does not go through.
    return Chain::Passed::No;
}

}  // namespace

// On failure it returns nullopt and writes the reason to *error, which must not be null; on
// success *error is left untouched.
std::optional<NetfilterRuleset> ReadNftablesJson(const std::string& output, std::string* error) {
    json document;
    std::istringstream lines(output);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        // Other lines, such as warnings, are skipped. Only the first line that starts with a brace
        // is parsed, so the whole document has to stand on that line.
        if (!line.starts_with('{')) continue;
        found = true;
        // Without exceptions a syntax error gives a discarded value. That is no object, so Member
        // returns null below and the same error branch handles it.
        document = json::parse(line, nullptr, /*allow_exceptions=*/false);
        break;
    }
    const json* objects = Member(document, "nftables");
    if (objects == nullptr || !objects->is_array()) {
        *error = !found                    ? "it printed no JSON"
                 : document.is_discarded() ? "its JSON cannot be read"
                                           : "its JSON holds no ruleset";
        return std::nullopt;
    }

    // Sets that rules add to or update as packets come ("add @seen { tcp dport }"): what they hold
    // now is not what they will hold when a dashboard comes.
    std::vector<std::string> updated;
    // This pass has to be complete before the sets are read, because a rule may come after the set
    // it updates.
    for (const json& object : *objects) {
        const json* rule = Member(object, "rule");
        const json* expressions = rule != nullptr ? Member(*rule, "expr") : nullptr;
        if (expressions == nullptr || !expressions->is_array()) continue;
        const std::string table = Text(Member(*rule, "family")) + " " + Text(Member(*rule, "table"));
        for (const json& statement : *expressions) {
            for (const char* kind : {"set", "map"}) {
                const json* update = Member(statement, kind);
                // The reference sits under the same key again: {"set": {"op": "add", "set":
                // "@seen"}} in table "inet filter" is recorded as "inet filter seen".
                const std::string name = update != nullptr ? Text(Member(*update, kind)) : "";
                if (name.size() > 1 && name[0] == '@') updated.push_back(table + " " + name.substr(1));
            }
        }
    }

    Sets sets;
    for (const json& object : *objects) {
        const json* set = Member(object, "set");
        if (set == nullptr) continue;
        const std::string name =
            Text(Member(*set, "family")) + " " + Text(Member(*set, "table")) + " " + Text(Member(*set, "name"));
        // Elements with a timeout disappear by themselves, so such a set is as unreliable as one
        // that rules add to.
        bool changing =
            Member(*set, "timeout") != nullptr || std::find(updated.begin(), updated.end(), name) != updated.end();
        if (const json* flags = Member(*set, "flags"); flags != nullptr && flags->is_array()) {
            for (const json& flag : *flags) changing = changing || flag == "dynamic" || flag == "timeout";
        }
        const json* elements = Member(*set, "elem");
        // No "elem" means an empty set, which is known to hold no ports. Elements that are not
        // ports, such as addresses, give nullopt.
        std::optional<std::vector<PortRange>> ports =
            elements == nullptr ? std::optional<std::vector<PortRange>>(std::vector<PortRange>())
                                : PortItems(*elements);
        sets[name] = changing ? std::nullopt : ports;
    }

    std::vector<Chain> chains;
    std::map<std::string, size_t> byName;  // "family table name"
    for (const json& object : *objects) {
        const json* chain = Member(object, "chain");
        if (chain == nullptr) continue;
        const std::string family = Text(Member(*chain, "family"));
        Chain made;
        made.table = family + " " + Text(Member(*chain, "table"));
        made.name = Text(Member(*chain, "name"));
        made.passed = PassedBy(family, *chain);
        made.order = Order(*chain);
        made.dropPolicy = Text(Member(*chain, "policy")) == "drop";
        // An index is stored and not a pointer, because chains moves its elements when it grows.
        byName[made.table + " " + made.name] = chains.size();
        chains.push_back(std::move(made));
    }
    // Chains are complete by now, so a rule finds its chain wherever the two stand in the output.
    // Rules are appended in the order printed, which matters because the first deciding rule wins.
    for (const json& object : *objects) {
        const json* rule = Member(object, "rule");
        if (rule == nullptr) continue;
        const std::string table = Text(Member(*rule, "family")) + " " + Text(Member(*rule, "table"));
        const auto chain = byName.find(table + " " + Text(Member(*rule, "chain")));
        // A rule that names a chain absent from the listing has nowhere to go and is passed over.
        if (chain == byName.end()) continue;
        const Reader reader{sets, table};
        // One nft rule can add several here, one per entry of a verdict map, and they stay
        // together at that rule's place in the chain.
        for (Rule& made : reader.Rules(*rule)) chains[chain->second].rules.push_back(std::move(made));
    }
    // The indexes in byName are of no use after this: the constructor takes the chains over and
    // puts them in the order of the way in.
    return NetfilterRuleset(NetfilterRuleset::Dialect::Nftables, std::move(chains));
}
