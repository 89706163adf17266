#include "check/netfilter_ruleset.h"

#include <algorithm>

namespace {

// Deeper than any ruleset a player's computer holds; the kernel refuses loops of jumps.
constexpr int kMaxJumpDepth = 16;

enum class Truth { False, True, Unknown };

}  // namespace

// A dashboard's packet: TCP over IPv4 to port, the connection's first one (conntrack state new)
// or one of its later ones (established).
struct NetfilterRuleset::Packet {
    uint16_t port = 0;
    bool later = false;
};

// What can become of a packet in a chain, each with the first rule that brings it about.
struct NetfilterRuleset::Outcomes {
    bool accept = false;
    bool drop = false;
    bool unknown = false;     // something the check cannot tell
    bool end = false;         // the chain's end (or a return) is reached: the caller goes on
    std::string dropBy;       // "the policy of chain ...", "rule handle 8 of chain ..."
    bool dropBySure = false;  // dropBy is a rule that drops it for sure once reached
    std::string dependsOn;    // the first rule whose conditions or action cannot be told

    void Drop(const std::string& by, bool sure) {
        drop = true;
        if (dropBy.empty() || (sure && !dropBySure)) {
            dropBy = by;
            dropBySure = sure;
        }
    }
    void DependsOn(const std::string& what) {
        if (dependsOn.empty()) dependsOn = what;
    }
    // Those of a chain jumped to; its end is this chain's going on, told apart by the caller.
    void Take(const Outcomes& other) {
        accept = accept || other.accept;
        unknown = unknown || other.unknown;
        if (other.drop) Drop(other.dropBy, other.dropBySure);
        if (!other.dependsOn.empty()) DependsOn(other.dependsOn);
    }
};

namespace {

Truth Holds(const NetfilterRuleset::Condition& condition, uint16_t port, bool later) {
    using Kind = NetfilterRuleset::Condition::Kind;
    switch (condition.kind) {
        case Kind::Holds:
            return Truth::True;
        case Kind::Fails:
            return Truth::False;
        case Kind::Unknown:
            return Truth::Unknown;
        case Kind::DestinationPort: {
            const bool in = std::any_of(condition.ports.begin(), condition.ports.end(),
                                        [port](const auto& range) { return range.low <= port && port <= range.high; });
            return in != condition.negated ? Truth::True : Truth::False;
        }
        case Kind::ConnectionState: {
            const std::string state = later ? "established" : "new";
            const bool in =
                std::find(condition.states.begin(), condition.states.end(), state) != condition.states.end();
            return in != condition.negated ? Truth::True : Truth::False;
        }
    }
    return Truth::Unknown;
}

}  // namespace

NetfilterRuleset::NetfilterRuleset(Dialect dialect, std::vector<Chain> chains)
    : dialect_(dialect), chains_(std::move(chains)) {
    std::stable_sort(chains_.begin(), chains_.end(), [](const Chain& a, const Chain& b) { return a.order < b.order; });
}

const NetfilterRuleset::Chain* NetfilterRuleset::Find(const std::string& table, const std::string& name) const {
    for (const Chain& chain : chains_) {
        if (chain.table == table && chain.name == name) return &chain;
    }
    return nullptr;
}

std::string NetfilterRuleset::ChainName(const Chain& chain) const {
    if (dialect_ == Dialect::Nftables) return chain.table + " " + chain.name;
    if (chain.table == "filter") return chain.name;
    return chain.name + " of table " + chain.table;
}

std::vector<const NetfilterRuleset::Chain*> NetfilterRuleset::FilteringChains() const {
    std::vector<const Chain*> filtering;
    for (const Chain& chain : chains_) {
        if (chain.passed == Chain::Passed::No) continue;
        const bool filters =
            chain.dropPolicy || std::any_of(chain.rules.begin(), chain.rules.end(), [](const Rule& rule) {
                const Action::Kind kind = rule.action.kind;
                return kind != Action::Kind::None && kind != Action::Kind::Accept && kind != Action::Kind::Return;
            });
        if (filters) filtering.push_back(&chain);
    }
    return filtering;
}

bool NetfilterRuleset::Filters() const { return !FilteringChains().empty(); }

NetfilterRuleset::Outcomes NetfilterRuleset::Walk(const Chain& chain, const Packet& packet, int depth) const {
    Outcomes outcomes;
    for (const Rule& rule : chain.rules) {
        Truth match = Truth::True;
        std::string unknownWhat;
        for (const Condition& condition : rule.conditions) {
            const Truth truth = Holds(condition, packet.port, packet.later);
            if (truth == Truth::False) {
                match = Truth::False;
                break;
            }
            if (truth == Truth::Unknown && match == Truth::True) {
                match = Truth::Unknown;
                unknownWhat = condition.what;
            }
        }
        if (match == Truth::False || rule.action.kind == Action::Kind::None) continue;
        const bool sure = match == Truth::True;
        const std::string by = rule.label + " of " + ChainText(chain);
        // A rule that decides only where its conditions hold: what it decides is one outcome, and
        // the packet may also go on to the next rule.
        if (!sure) outcomes.DependsOn(by + ", which matches " + unknownWhat);

        switch (rule.action.kind) {
            case Action::Kind::None:
                break;
            case Action::Kind::Accept:
                outcomes.accept = true;
                break;
            case Action::Kind::Drop:
                outcomes.Drop(by, sure);
                break;
            case Action::Kind::Return:
                outcomes.end = true;
                break;
            case Action::Kind::Unknown:
                outcomes.unknown = true;
                outcomes.DependsOn(by + ", which " + rule.action.target);
                break;
            case Action::Kind::Jump:
            case Action::Kind::Goto: {
                const Chain* target = Find(chain.table, rule.action.target);
                if (target == nullptr || depth >= kMaxJumpDepth) {
                    outcomes.unknown = true;
                    outcomes.DependsOn(
                        target == nullptr
                            ? by + ", which jumps to chain " + rule.action.target + ", not in the ruleset"
                            : by + ", whose chains jump more than " + std::to_string(kMaxJumpDepth) + " deep");
                    break;
                }
                const Outcomes inner = Walk(*target, packet, depth + 1);
                outcomes.Take(inner);
                if (rule.action.kind == Action::Kind::Goto) {
                    outcomes.end = outcomes.end || inner.end;
                } else if (inner.end) {
                    continue;  // it came back: on with the next rule, whether this rule held or not
                }
                break;
            }
        }
        if (sure) return outcomes;
    }
    outcomes.end = true;
    return outcomes;
}

NetfilterRuleset::Judgement NetfilterRuleset::Judge(uint16_t port) const {
    Judgement judgement;
    bool allAccept = true;
    std::string keptOutBy;  // the first chain passed for sure that drops it for sure
    std::string dependsOn;  // the first reason it cannot be told
    for (const Chain& chain : chains_) {
        if (chain.passed == Chain::Passed::No) continue;
        bool accepts = true;
        for (const bool later : {false, true}) {
            Outcomes outcomes = Walk(chain, {port, later}, 0);
            if (outcomes.end) {
                if (chain.dropPolicy) {
                    outcomes.Drop("the policy of " + ChainText(chain), true);
                } else {
                    outcomes.accept = true;
                }
            }
            if (outcomes.drop && !outcomes.accept && !outcomes.unknown) {
                accepts = false;
                const std::string why =
                    (later ? "the connections' later packets are kept out by " : "kept out by ") + outcomes.dropBy;
                if (chain.passed == Chain::Passed::Always) {
                    if (keptOutBy.empty()) keptOutBy = why;
                } else if (dependsOn.empty()) {
                    dependsOn = "it depends on the device it comes in on: " + outcomes.dropBy +
                                ", a chain bound to a device, keeps " +
                                (later ? "the connections' later packets" : "it") + " out";
                }
            } else if (outcomes.drop || outcomes.unknown) {
                accepts = false;
                if (dependsOn.empty()) {
                    const std::string rule =
                        outcomes.dependsOn.empty() ? "rules of " + ChainText(chain) : outcomes.dependsOn;
                    dependsOn =
                        (later ? "for the connections' later packets, it depends on " : "it depends on ") + rule;
                }
            }
        }
        if (!accepts) {
            allAccept = false;
            judgement.toOpen.push_back(&chain);
        }
    }
    if (!keptOutBy.empty()) {
        judgement.answer = Answer::No;
        judgement.why = keptOutBy;
    } else if (allAccept) {
        judgement.answer = Answer::Yes;
    } else {
        judgement.answer = Answer::Unknown;
        judgement.why = dependsOn;
    }
    return judgement;
}
