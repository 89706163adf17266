#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/firewall_query.h"
#include "check/firewall_status.h"

// The Linux firewalls, read as far as the user running it may read them. The first one found
// active decides, in this order:
//   ufw        /etc/ufw/ufw.conf (ENABLED=yes), then `ufw status verbose` for its rules (which
//              needs root: without it, ufw counts as active with its rules unread);
//   firewalld  `firewall-cmd --state`, the zone of the dashboards' adapter (else the default
//              zone), its target (`--info-zone`) and `--query-port` for each port: firewalld
//              answers these over D-Bus without root;
//   nftables   `nft -j list ruleset` (needs root): its rules as JSON, handed over in
//              FirewallStatus::rules;
//   iptables   `iptables-save` (needs root), only where nft is not installed: its rules as
//              text, handed over the same way.
// The rules of nftables and iptables are not judged here: the caller reads them (the ports'
// answers stay Unknown). A query that fails is said in unread, with the program's own words.
//
// Programs are looked for in /usr/sbin, /sbin, /usr/bin and /bin, not on the PATH: an ordinary
// user's PATH often lacks the sbin folders.
//
// Pure apart from what it asks its Sources, so that a test can stand in for any firewall.
// Not thread-safe; one reader per thread.
class NetfilterReader {
public:
    // Where the reader looks: the system (firewall_probe_posix.cpp) or a test's stand-in.
    class Sources {
    public:
        virtual ~Sources() = default;

        struct Output {
            bool ran = false;   // the program started and ended by itself within the time bound
            int exitCode = -1;  // its exit status when it ran
            std::string text;   // what it wrote, standard output and standard error together
        };

        // True when path is an executable file.
        virtual bool IsProgram(const std::string& path) = 0;
        // Runs command[0] (a full path) with the other elements as its arguments, with nothing on
        // standard input and the C locale's messages, within a time bound.
        virtual Output Run(const std::vector<std::string>& command) = 0;
        // The file's content; nullopt when it cannot be read, *denied then telling whether it
        // exists but may not be read.
        virtual std::optional<std::string> ReadFile(const std::string& path, bool* denied) = 0;
    };

    explicit NetfilterReader(Sources& sources) : sources_(sources) {}

    FirewallStatus Read(const FirewallQuery& query);

private:
    // Each returns true when its firewall decides (it is active, or its ruleset was read), with
    // *status filled in; false when the next one is to be asked, with what it learnt noted.
    bool ReadUfw(FirewallStatus* status);
    bool ReadFirewalld(const FirewallQuery& query, FirewallStatus* status);
    bool ReadNftables(FirewallStatus* status);
    bool ReadIptables(FirewallStatus* status);

    // The program's full path, or empty when it is in none of the folders.
    std::string FindProgram(const std::string& name);

    Sources& sources_;
};
