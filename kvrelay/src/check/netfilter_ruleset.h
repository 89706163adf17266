#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/firewall_status.h"

// The rules of the Linux packet filter as far as they decide what becomes of a dashboard's
// connection: a new TCP connection over IPv4, from another computer of the network, to a port of
// this one. Made from what nftables or iptables print (nftables_json.h, iptables_save.h) and
// judged here, without asking the system anything.
//
// A connection passes every base chain of the hooks it goes through (prerouting and input, and
// ingress where a chain is bound to the device it comes in on), each chain deciding on its own:
// a chain that drops it ends it, a chain that accepts it hands it on to the next one. A rule's
// conditions are judged for the connection as holding, not holding, or not to be told (its
// source address, its interface, a rate limit: what the check cannot know). Both the
// connection's first packet (conntrack state new) and its later ones (established) are judged:
// a chain that accepts only the first keeps the connection out all the same.
//
// A port is let in when every chain accepts both for sure, kept out when one drops either for
// sure, and otherwise it cannot be told: the judgement then says what it depends on. Nothing is
// guessed. Thread-compatible; immutable once made.
class NetfilterRuleset {
public:
    using Answer = FirewallStatus::Answer;

    enum class Dialect {
        Nftables,  // chains named "inet filter input": family, table, chain
        Iptables,  // chains named "INPUT" in the filter table, "PREROUTING" with "-t raw"
    };

    struct PortRange {
        uint16_t low = 0;
        uint16_t high = 0;
    };

    // One test a rule makes of a packet.
    struct Condition {
        enum class Kind {
            DestinationPort,  // the TCP destination port is in ports
            ConnectionState,  // conntrack's state ("new", "established", ...) is one of states
            Holds,            // holds for every dashboard's packet (TCP, IPv4, to a local address)
            Fails,            // holds for none (another protocol, IPv6, the loopback interface)
            Unknown,          // cannot be told; what says what it looks at ("the source address")
        };
        Kind kind = Kind::Unknown;
        bool negated = false;  // DestinationPort and ConnectionState: the test's opposite
        std::vector<PortRange> ports;
        std::vector<std::string> states;  // lower case
        std::string what;
    };

    // What a rule does once its conditions hold.
    struct Action {
        enum class Kind {
            None,     // nothing that decides (a counter, a log line, a mark): the next rule follows
            Accept,   // the chain lets the packet on
            Drop,     // drop or reject: the packet is gone
            Return,   // back to the chain that jumped here; in a base chain, its policy
            Jump,     // to target, then on with the next rule when it returns
            Goto,     // to target, whose end is this chain's end
            Unknown,  // the check cannot tell what becomes of the packet; target says what it does
        };
        Kind kind = Kind::None;
        std::string target;
    };

    struct Rule {
        std::string label;  // how the player finds it: "rule handle 8", "rule 3"
        std::vector<Condition> conditions;
        Action action;
    };

    struct Chain {
        std::string table;  // "inet filter", "raw": jumps stay within a table
        std::string name;   // "input", "PREROUTING"
        // Whether a dashboard's connection goes through it as a base chain: not (a chain that is
        // only jumped to, another hook, IPv6 or ARP), for sure (prerouting and input), or only
        // where it comes in on the device the chain is bound to (ingress, bridge).
        enum class Passed { No, Always, OnItsDevice };
        Passed passed = Passed::No;
        // Where on the way in it decides, lower first: by hook (ingress, prerouting, input), then
        // by priority.
        int order = 0;
        bool dropPolicy = false;
        std::vector<Rule> rules;
    };

    // What the rules do to a connection to one port.
    struct Judgement {
        Answer answer = Answer::Unknown;
        // No: what keeps it out ("kept out by the policy of chain inet filter input"); Unknown:
        // what it depends on ("it depends on rule handle 12 of chain inet filter input, which
        // matches the source address"); empty for Yes.
        std::string why;
        // The chains passed that do not accept it for sure: an accept rule at the top of each lets
        // it in. In the order of the way in.
        std::vector<const Chain*> toOpen;
    };

    // The chains in any order; they are kept in the order of the way in.
    NetfilterRuleset(Dialect dialect, std::vector<Chain> chains);

    Dialect GetDialect() const { return dialect_; }
    const std::vector<Chain>& Chains() const { return chains_; }

    // Whether a chain that a dashboard's connection passes can keep anything out: a drop policy,
    // or a rule that drops, jumps or does what the check cannot tell. Without one, nothing is
    // filtered and every port is let in.
    bool Filters() const;
    // The chains passed that can keep something out, in the order of the way in.
    std::vector<const Chain*> FilteringChains() const;

    Judgement Judge(uint16_t port) const;

    // "inet filter input", "INPUT", "PREROUTING of table raw".
    std::string ChainName(const Chain& chain) const;
    // The same after "chain ".
    std::string ChainText(const Chain& chain) const { return "chain " + ChainName(chain); }

private:
    struct Outcomes;
    struct Packet;

    Outcomes Walk(const Chain& chain, const Packet& packet, int depth) const;
    const Chain* Find(const std::string& table, const std::string& name) const;

    Dialect dialect_;
    std::vector<Chain> chains_;
};
