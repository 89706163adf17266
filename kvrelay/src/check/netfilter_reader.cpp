/*
 * Finds out which Linux firewall is in charge by asking ufw, firewalld, nftables and iptables in
 * turn through Sources. Read hands one FirewallStatus to each step; a step returning true ends the
 * search, while one returning false leaves its notes and unread entries for the final answer. ufw
 * and firewalld have their output turned into an answer per port here, whereas nftables and
 * iptables only hand over their text. An entry in unread matters beyond its wording: when no step
 * decides, it is what turns "no firewall" into "cannot be told".
 */
#include "check/netfilter_reader.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "text/ascii_case.h"
#include "text/decimal_number.h"

namespace {

using Answer = FirewallStatus::Answer;

constexpr const char* kUfwConf = "/etc/ufw/ufw.conf";
// The longest piece of a program's own words quoted in a note.
constexpr size_t kQuoteLimit = 120;

// Carriage returns count as blanks, so lines ending in \r\n compare equal to plain ones. Text of
// blanks only gives an empty string.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The line feed is dropped but a carriage return stays, which is why callers trim. A final line
// feed does not add an empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The first line that says anything, cut to a length fit for a note.
std::string FirstWords(const std::string& text) {
    for (const std::string& line : Lines(text)) {
        std::string trimmed = Trim(line);
        if (!trimmed.empty()) {
            // The cut counts bytes and the dots come on top, so a quoted piece can reach 123
            // bytes.
            if (trimmed.size() > kQuoteLimit) trimmed = trimmed.substr(0, kQuoteLimit) + "...";
            return trimmed;
        }
    }
    return std::string();
}

// What a query's failure is called in a note: the program's first words, else how it ended.
std::string Failure(const NetfilterReader::Sources::Output& output) {
    // A program that did not end by itself has no meaningful exit status, so this is tested before
    // its words or status are used.
    if (!output.ran) return "did not answer";
    const std::string words = FirstWords(output.text);
    return words.empty() ? "ended with status " + std::to_string(output.exitCode) : words;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// A port's number: digits only, at most five.
std::optional<uint32_t> Number(const std::string& text) {
    // Five digits allow up to 99999, beyond the highest port 65535. The result is therefore 32
    // bits wide: 70000 stays 70000 and simply matches no port, where 16 bits would wrap it to
    // 4464.
    const std::optional<int64_t> value = Quibs::ParseDecimal(text, 0, 99999, {.sign = false, .maxLength = 5});
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// Whether a list of ports and ranges ("35000", "22,35000:35100", "35000-35080") holds port;
// nullopt when the list is not made of numbers (a named set, an application profile).
std::optional<bool> PortListHolds(const std::string& list, uint16_t port, char rangeMark) {
    bool any = false;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Blanks around an item are allowed and empty items are skipped, so "22, ,35000" is read
        // as two ports.
        item = Trim(item);
        if (item.empty()) continue;
        const size_t mark = item.find(rangeMark);
        // Without a range mark the whole item is the low end and serves as the high end too.
        // "35000:35100" gives 35000 and 35100, both included.
        const std::optional<uint32_t> low = Number(item.substr(0, mark));
        const std::optional<uint32_t> high = mark == std::string::npos ? low : Number(item.substr(mark + 1));
        // An unreadable item makes the answer unknown, but only if no earlier item matched:
        // "22,ssh" holds port 22 for sure, while for port 80 it cannot be told.
        if (!low || !high) return std::nullopt;
        any = true;
        if (*low <= port && port <= *high) return true;
    }
    // A list without a single number says nothing about the port, so it must not count as "does
    // not hold".
    if (!any) return std::nullopt;
    return false;
}

void SetAll(FirewallStatus* status, Answer answer) {
    for (FirewallStatus::Port& port : status->ports) port.allowed = answer;
}

// --- ufw -----------------------------------------------------------------------------------------

// ENABLED=yes / no in ufw.conf; Unknown when the file does not say.
Answer UfwEnabled(const std::string& conf) {
    Answer answer = Answer::Unknown;
    for (const std::string& raw : Lines(conf)) {
        const std::string line = Trim(raw);
        if (!StartsWith(line, "ENABLED=")) continue;
        // The value starts after the 8 characters of "ENABLED=". Case and quotes are dropped, so
        // ENABLED="Yes" counts as yes.
        std::string value = Quibs::AsciiLower(Trim(line.substr(8)));
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        value.erase(std::remove(value.begin(), value.end(), '\''), value.end());
        // There is no early return: a later ENABLED line replaces an earlier one, as when a shell
        // reads such assignments.
        answer = value == "yes" ? Answer::Yes : value == "no" ? Answer::No : Answer::Unknown;
    }
    return answer;
}

// One rule of `ufw status verbose`: "35000/tcp   ALLOW IN   Anywhere".
struct UfwRule {
    std::string to;
    std::string action;  // "ALLOW IN", "DENY", ...
};

// The columns of a rule line, split at runs of two or more blanks.
std::vector<std::string> Columns(const std::string& line) {
    std::vector<std::string> columns;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t end = line.find("  ", i);
        if (end == std::string::npos) end = line.size();
        columns.push_back(Trim(line.substr(i, end - i)));
        i = end;
    }
    return columns;
}

// Whether a rule's "To" column covers TCP to port: nullopt when it cannot be told (an application
// profile, a form not known here).
std::optional<bool> UfwRuleCovers(std::string to, uint16_t port) {
    const size_t on = to.find(" on ");
    if (on != std::string::npos) to = to.substr(0, on);  // "35000/tcp on wlan0": any interface here
    // "22/tcp (OpenSSH)": an application profile's name after its ports; "(v6)" never gets here.
    std::vector<std::string> words;
    for (const std::string& word : Words(to)) {
        // Words split at blanks are never empty, so looking at the first character needs no length
        // check.
        if (word[0] != '(') words.push_back(word);
    }
    if (words.empty()) return std::nullopt;
    if (words.size() == 1 && words[0] == "Anywhere") return true;
    // "192.168.1.5 35000/tcp": an address and a port; the port is what matters here.
    std::string spec = words.back();
    std::string protocol;
    const size_t slash = spec.find('/');
    if (slash != std::string::npos) {
        protocol = spec.substr(slash + 1);
        spec = spec.substr(0, slash);
    }
    if (!protocol.empty() && protocol != "tcp") return protocol == "udp" ? std::optional<bool>(false) : std::nullopt;
    if (words.size() == 1 && protocol.empty() && spec.find_first_not_of("0123456789,:") != std::string::npos) {
        return std::nullopt;  // an application profile ("OpenSSH")
    }
    // ufw writes ranges with a colon, so "35000:35100/tcp" arrives here as "35000:35100" and
    // covers port 35080.
    return PortListHolds(spec, port, ':');
}

// What the status output says, before any port is looked at. Fields the text does not mention stay
// Unknown, and the rules keep ufw's order because the first match decides.
struct UfwStatusText {
    Answer active = Answer::Unknown;
    Answer defaultIncoming = Answer::Unknown;  // Yes: allow, No: deny or reject
    std::vector<UfwRule> rules;
};

UfwStatusText ParseUfwStatus(const std::string& text) {
    UfwStatusText parsed;
    bool inRules = false;
    for (const std::string& raw : Lines(text)) {
        const std::string line = Trim(raw);
        if (StartsWith(line, "Status:")) {
            const std::string value = Trim(line.substr(7));
            parsed.active = value == "active" ? Answer::Yes : value == "inactive" ? Answer::No : Answer::Unknown;
        } else if (StartsWith(line, "Default:")) {
            // "Default: deny (incoming), allow (outgoing), disabled (routed)"
            const size_t incoming = line.find("(incoming)");
            if (incoming != std::string::npos) {
                // The policy is the last word before "(incoming)": in "Default: deny (incoming),
                // allow (outgoing)" that is "deny". The start at 8 skips "Default:", and the mark
                // cannot be found earlier than that.
                const std::string policy = Words(line.substr(8, incoming - 8)).empty()
                                               ? std::string()
                                               : Words(line.substr(8, incoming - 8)).back();
                parsed.defaultIncoming = policy == "allow"                        ? Answer::Yes
                                         : policy == "deny" || policy == "reject" ? Answer::No
                                                                                  : Answer::Unknown;
            }
        } else if (StartsWith(line, "--")) {
            inRules = true;
        } else if (inRules && !line.empty()) {
            const std::vector<std::string> columns = Columns(raw);
            // Two columns are enough, since only the target and the action are kept. A line with
            // fewer is no rule and would have no columns[1].
            if (columns.size() >= 2) parsed.rules.push_back({columns[0], columns[1]});
        }
    }
    return parsed;
}

// ufw takes the first rule that matches; no rule: the default incoming policy.
Answer UfwLetsIn(const UfwStatusText& parsed, uint16_t port) {
    for (const UfwRule& rule : parsed.rules) {
        if (rule.to.find("(v6)") != std::string::npos) continue;  // dashboards come over IPv4
        const std::vector<std::string> action = Words(rule.action);
        if (action.empty()) continue;
        // The verbose form names the direction, as in "ALLOW OUT" or "ALLOW FWD". An action
        // without a second word is taken as incoming.
        if (action.size() > 1 && action[1] != "IN") continue;  // outgoing or routed traffic
        const std::optional<bool> covers = UfwRuleCovers(rule.to, port);
        // Going on to later rules could return an answer that this one overrides, so the search
        // stops. For example, a profile rule with DENY ahead of "35000/tcp ALLOW IN" leaves port
        // 35000 Unknown.
        if (!covers) return Answer::Unknown;  // it may have matched first
        if (!*covers) continue;
        // LIMIT lets connections in as well, refusing only an address that tries too often in a
        // short time.
        if (action[0] == "ALLOW" || action[0] == "LIMIT") return Answer::Yes;
        if (action[0] == "DENY" || action[0] == "REJECT") return Answer::No;
        return Answer::Unknown;
    }
    return parsed.defaultIncoming;
}

}  // namespace

std::string NetfilterReader::FindProgram(const std::string& name) {
    // The sbin folders come first, so a program present in several folders is taken from there.
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string path = folder + name;
        if (sources_.IsProgram(path)) return path;
    }
    return std::string();
}

FirewallStatus NetfilterReader::Read(const FirewallQuery& query) {
    FirewallStatus status;
    // Every port starts as Unknown, so a step that decides without learning the rules needs no
    // extra handling.
    for (uint16_t port : query.ports) status.ports.push_back({port, Answer::Unknown});
    // The order of the calls is the order of precedence, and || stops at the first that returns
    // true. ufw and firewalld come first because their rules live in nftables or iptables, which
    // would otherwise be reported in their place.
    if (ReadUfw(&status) || ReadFirewalld(query, &status) || ReadNftables(&status) || ReadIptables(&status)) {
        return status;
    }
    status.kind = FirewallStatus::Kind::None;
    // Nothing active was found; whether that is all there is depends on what could be read.
    status.active = status.unread.empty() ? Answer::No : Answer::Unknown;
    // With no firewall and nothing unread, nothing bars the ports, so they count as let in. A
    // single unread entry makes them all Unknown instead.
    SetAll(&status, status.unread.empty() ? Answer::Yes : Answer::Unknown);
    return status;
}

bool NetfilterReader::ReadUfw(FirewallStatus* status) {
    bool denied = false;
    const std::optional<std::string> conf = sources_.ReadFile(kUfwConf, &denied);
    const std::string ufw = FindProgram("ufw");
    // A file that exists but may not be read still points to ufw, so only a missing file together
    // with a missing program counts as not installed.
    if (!conf && !denied && ufw.empty()) {
        status->notes.push_back("ufw is not installed");
        return false;
    }
    Answer enabled = Answer::Unknown;
    if (conf) {
        enabled = UfwEnabled(*conf);
    } else if (denied) {
        status->unread.push_back(std::string("whether ufw is enabled (") + kUfwConf + " may not be read)");
    }
    // A clear "no" in the file settles it without running the program, which needs root for its
    // status.
    if (enabled == Answer::No) {
        status->notes.push_back(std::string("ufw is not enabled (ENABLED=no in ") + kUfwConf + ")");
        return false;
    }

    if (!ufw.empty()) {
        const Sources::Output output = sources_.Run({ufw, "status", "verbose"});
        const UfwStatusText parsed = ParseUfwStatus(output.text);
        // The program's own answer wins over the file: with ENABLED=yes but a status of
        // "inactive", ufw is passed over. The exit status is checked so that text from a failed
        // run is not taken for an answer.
        if (output.ran && output.exitCode == 0 && parsed.active == Answer::No) {
            status->notes.push_back("ufw is not active (ufw status)");
            return false;
        }
        if (output.ran && output.exitCode == 0 && parsed.active == Answer::Yes) {
            status->kind = FirewallStatus::Kind::Ufw;
            status->active = Answer::Yes;
            status->notes.push_back("ufw is active (ufw status)");
            for (FirewallStatus::Port& port : status->ports) port.allowed = UfwLetsIn(parsed, port.port);
            return true;
        }
        status->unread.push_back("the rules of ufw (ufw status: " + Failure(output) + ")");
    } else {
        status->unread.push_back("the rules of ufw (its program is not in /usr/sbin or /sbin)");
    }
    // The rules are unread at this point. If the file did not say yes either, the next firewall is
    // asked, and the unread entry just added keeps Read from concluding that nothing filters.
    if (enabled != Answer::Yes) return false;
    // Here ufw is known to be on but not what it allows, so it decides with the ports left
    // Unknown.
    status->kind = FirewallStatus::Kind::Ufw;
    status->active = Answer::Yes;
    status->notes.push_back(std::string("ufw is enabled (ENABLED=yes in ") + kUfwConf + ")");
    return true;
}

bool NetfilterReader::ReadFirewalld(const FirewallQuery& query, FirewallStatus* status) {
    const std::string command = FindProgram("firewall-cmd");
    if (command.empty()) {
        status->notes.push_back("firewalld is not installed");
        return false;
    }
    const Sources::Output state = sources_.Run({command, "--state"});
    const std::string said = FirstWords(state.text);
    // The words are tested without the exit status, because firewall-cmd ends with a non-zero one
    // when the daemon is not running. Below, that would be taken for a failed query.
    if (state.ran && said == "not running") {
        status->notes.push_back("firewalld is not running");
        return false;
    }
    if (!state.ran || state.exitCode != 0 || said != "running") {
        status->unread.push_back("whether firewalld is running (firewall-cmd --state: " + Failure(state) + ")");
        return false;
    }
    status->kind = FirewallStatus::Kind::Firewalld;
    status->active = Answer::Yes;
    status->notes.push_back("firewalld is running");

    std::string zone;
    // The zone bound to the dashboards' interface is preferred. When no interface is given or the
    // query fails, zone stays empty and the default zone is used.
    if (!query.interfaceName.empty()) {
        const Sources::Output output = sources_.Run({command, "--get-zone-of-interface=" + query.interfaceName});
        if (output.ran && output.exitCode == 0) zone = FirstWords(output.text);
    }
    if (zone.empty()) {
        const Sources::Output output = sources_.Run({command, "--get-default-zone"});
        if (output.ran && output.exitCode == 0) zone = FirstWords(output.text);
        if (zone.empty()) {
            status->unread.push_back("the zone of firewalld (firewall-cmd --get-default-zone: " + Failure(output) +
                                     ")");
            // firewalld is running, so it still decides and the search ends, but without a zone no
            // port can be queried and all stay Unknown.
            return true;
        }
    }
    status->scope = zone;

    // A zone whose target accepts everything lets every port in, named or not.
    const Sources::Output info = sources_.Run({command, "--info-zone=" + zone});
    if (info.ran && info.exitCode == 0) {
        for (const std::string& line : Lines(info.text)) {
            const std::string trimmed = Trim(line);
            if (StartsWith(trimmed, "target:") && Trim(trimmed.substr(7)) == "ACCEPT") {
                status->notes.push_back("the zone " + zone + " accepts every connection");
                SetAll(status, Answer::Yes);
                return true;
            }
        }
    }
    for (FirewallStatus::Port& port : status->ports) {
        const std::string spec = std::to_string(port.port) + "/tcp";
        const Sources::Output output = sources_.Run({command, "--zone=" + zone, "--query-port=" + spec});
        const std::string answer = FirstWords(output.text);
        // The word and the exit status must agree, "yes" with 0 and "no" with 1. Any other pair,
        // such as an error message, leaves this port Unknown with an unread entry, and the
        // remaining ports are still asked.
        if (output.ran && output.exitCode == 0 && answer == "yes") {
            port.allowed = Answer::Yes;
        } else if (output.ran && output.exitCode == 1 && answer == "no") {
            port.allowed = Answer::No;
        } else {
            status->unread.push_back("whether the zone " + zone + " of firewalld lets " + spec +
                                     " in (firewall-cmd --query-port: " + Failure(output) + ")");
        }
    }
    return true;
}

bool NetfilterReader::ReadNftables(FirewallStatus* status) {
    const std::string nft = FindProgram("nft");
    if (nft.empty()) return false;  // iptables is asked then
    const Sources::Output output = sources_.Run({nft, "-j", "list", "ruleset"});
    // Blank output counts as a failure too: an empty rules text means "no rules carried" to
    // NetfilterFindings, which would then say nothing.
    if (!output.ran || output.exitCode != 0 || Trim(output.text).empty()) {
        status->unread.push_back("the nftables rules (nft -j list ruleset: " + Failure(output) + ")");
        return true;  // iptables would show the same rules, and needs root as well
    }
    status->kind = FirewallStatus::Kind::Nftables;
    status->rules = output.text;
    return true;
}

bool NetfilterReader::ReadIptables(FirewallStatus* status) {
    // Only its presence is checked; the rules come from iptables-save. This step is reached only
    // when nft was not found, which is what makes the note true for both programs.
    if (FindProgram("iptables").empty()) {
        status->notes.push_back("neither nft nor iptables is installed");
        return false;
    }
    const std::string save = FindProgram("iptables-save");
    if (save.empty()) {
        status->unread.push_back("the iptables rules (iptables-save is not in /usr/sbin or /sbin)");
        // Returning false lets Read finish with Kind::None, where the entry in unread makes the
        // ports Unknown rather than open.
        return false;
    }
    const Sources::Output output = sources_.Run({save});
    if (!output.ran || output.exitCode != 0) {
        status->unread.push_back("the iptables rules (iptables-save: " + Failure(output) + ")");
        return false;
    }
    status->kind = FirewallStatus::Kind::Iptables;
    status->rules = output.text;
    return true;
}
