/*
 * Decides whether a request's Host and Origin name this computer. ParseAuthority is the shared
 * step: it splits the text and brings the host to one spelling, so that both judges can compare
 * with plain string equality. JudgeHost checks the result against the names it is given and
 * ignores the port; IsOwnOrigin compares two parsed values with each other, port included.
 */
#include "web/host_check.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "text/ascii_case.h"
#include "text/decimal_number.h"

namespace {

constexpr uint32_t kDefaultPort = 80;

// A Host or origin's "host[:port]", split.
struct Authority {
    std::string host;  // a name in lower case without a trailing dot; an address in its usual form
    uint32_t port = kDefaultPort;
    bool address = false;  // an IPv4 or IPv6 address, not a name
};

// The letters, digits, '-', '_' and '.' of a DNS name (no empty label).
bool IsName(std::string_view name) {
    // One trailing dot passes, as in "truck-pc."; ParseAuthority removes it afterwards. A lone "."
    // is refused here, so the name is never empty after that removal.
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when it is none of them.
std::optional<Authority> ParseAuthority(std::string_view text) {
    Authority authority;
    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return std::nullopt;
        authority.address = true;
        // Printing the parsed address back unifies spellings: "[0:0:0:0:0:0:0:1]" and "[::1]" both
        // become "::1".
        authority.host = address.to_string();
    } else {
        const size_t colon = text.find(':');
        // An IPv6 address without brackets, such as "::1", splits at its first colon, leaves an
        // empty host and is refused below.
        host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address_v4(std::string(host), ec);
        authority.address = !ec;
        if (authority.address) {
            authority.host = address.to_string();
        } else if (IsName(host)) {
            authority.host = Quibs::AsciiLower(host);
            if (authority.host.back() == '.') authority.host.pop_back();
        } else {
            return std::nullopt;
        }
    }
    // What follows the host may be at most six characters, the colon and five digits: ":65535"
    // fits, ":000080" does not.
    if (!rest.empty()) {
        // ":" and digits; an empty port is the default one.
        if (rest.front() != ':' || rest.size() > 6) return std::nullopt;
        if (rest.size() > 1) {
            const std::optional<int64_t> port = Quibs::ParseDecimal(rest.substr(1), 0, 65535);
            if (!port) return std::nullopt;
            authority.port = static_cast<uint32_t>(*port);
        }
    }
    return authority;
}

// name in lower case without a trailing dot.
std::string Normalised(std::string_view name) {
    std::string normal = Quibs::AsciiLower(name);
    if (!normal.empty() && normal.back() == '.') normal.pop_back();
    return normal;
}

}  // namespace

HostVerdict JudgeHost(std::string_view host, std::string_view hostName, std::string_view localName) {
    if (host.empty()) return HostVerdict::kOwn;
    const std::optional<Authority> authority = ParseAuthority(host);
    if (!authority) return HostVerdict::kMalformed;
    // An address counts as own without being compared with the addresses this computer really has.
    if (authority->address || authority->host == "localhost") return HostVerdict::kOwn;
    const std::string own = Normalised(hostName);
    if (!own.empty()) {
        // "truck-pc.lan" gives "truck-pc.local"; a name without a dot is kept whole, since substr
        // takes the npos from find as "to the end".
        const std::string multicastName = own.substr(0, own.find('.')) + ".local";
        if (authority->host == own || authority->host == multicastName) return HostVerdict::kOwn;
    }
    const std::string held = Normalised(localName);
    if (!held.empty() && authority->host == held) return HostVerdict::kOwn;
    return HostVerdict::kForeign;
}

bool IsOwnOrigin(std::string_view origin, std::string_view host) {
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || Quibs::AsciiLower(origin.substr(0, kScheme.size())) != kScheme) return false;
    const std::optional<Authority> page = ParseAuthority(origin.substr(kScheme.size()));
    // An empty Host does not parse, so it matches no origin here, although JudgeHost takes it as
    // own.
    const std::optional<Authority> served = ParseAuthority(host);
    if (!page || !served) return false;
    return page->host == served->host && page->port == served->port;
}
