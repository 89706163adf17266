#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the connection check learnt of the computer's firewall about incoming TCP connections to
// the relay (asked with a FirewallQuery): on Linux by NetfilterReader from the firewalls' files
// and read-only queries (ufw, firewalld, nftables, iptables, in that order: the first one active
// decides), on Windows by EvaluateWindowsFirewall from the firewall's policy objects. Every
// answer is one the system gave; whatever could not be read is Unknown, and `unread` says what it
// was and why. Nothing is ever guessed. The rules of nftables and iptables are handed over as
// their query printed them (`rules`), for NetfilterFindings to judge.

struct FirewallStatus {
    enum class Answer { Unknown, Yes, No };
    enum class Kind {
        None,  // no firewall found active (as far as it could be read: see unread)
        Ufw,
        Firewalld,
        Nftables,
        Iptables,
        Windows,  // Windows' own firewall
    };

    Kind kind = Kind::None;
    // The firewall filters incoming connections now. Windows: it is on for a network profile in
    // force.
    Answer active = Answer::Unknown;

    struct Port {
        uint16_t port = 0;
        Answer allowed = Answer::Unknown;  // an incoming TCP connection to it is let in
    };
    std::vector<Port> ports;  // one per port asked about, in the order asked

    // Where the rules that decide are: firewalld's zone ("public"). Empty when not known or not
    // needed.
    std::string scope;

    // Kind::Nftables and Kind::Iptables: the rules as their read-only query printed them, standard
    // output and standard error together (`nft -j list ruleset`, `iptables-save`). The reader
    // does not judge them: the ports' answers stay Unknown and active is Unknown. Empty for the
    // other kinds.
    std::string rules;

    // What was read that the answers rest on, one phrase each, for the player to see:
    // "ufw is not enabled (ENABLED=no in /etc/ufw/ufw.conf)", "firewalld is not running".
    std::vector<std::string> notes;
    // What could not be read, and why, one phrase each: "the rules of ufw (ufw status needs
    // root)".
    std::vector<std::string> unread;

    // Windows only. The network profiles in force ("Private", "Public, Private").
    std::string profiles;
    // A connected network is marked Public; its name.
    Answer publicNetwork = Answer::Unknown;
    std::string publicNetworkName;
    // Whether every port would be let in on a network marked Private (what marking the network
    // Private would change).
    Answer allowedIfPrivate = Answer::Unknown;
    // Enabled inbound rules that block the program or its ports, by name.
    std::vector<std::string> blockingRules;
    // The profiles (by name) whose "block all incoming connections" setting is on.
    std::vector<std::string> blockingAllInbound;
};
