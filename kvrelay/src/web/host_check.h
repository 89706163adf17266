#pragma once

#include <string_view>

// Which requests the web front end takes from a browser: only those addressed to this computer,
// so that a page of another site, open in a browser on the same computer or network, can read
// nothing from the relay. Pure functions: safe on any thread.
//
// A browser names the server it talks to in every request's Host (as "name:port"), and the page
// that opens a WebSocket in the upgrade's Origin. A site that points a name of its own at this
// computer (DNS rebinding) gets its own name in Host; a page of another site opening /ws gets its
// own origin in Origin.

enum class HostVerdict {
    kOwn,        // this computer by address or by one of its names
    kForeign,    // a name of anything else: the request is refused (403)
    kMalformed,  // not "host[:port]" at all (400)
};

// Judges a Host value. Own: an IPv4 address ("192.168.1.5") or a bracketed IPv6 address
// ("[::1]"), which is how phones and tablets reach the relay; "localhost"; hostName (the
// computer's name, see Platform::HostName) and its first label under ".local" (its multicast DNS
// name); localName, the name the local network's multicast DNS responder holds for the computer
// now ("truck-pc-2.local" where another computer has "truck-pc", or where the responder is set
// to publish another name). Names compare case-insensitively, a trailing dot is ignored, a port
// (digits, at most 65535) may follow. The empty value names no host and is own, as is a request
// without Host: there is no name in it that another site could have pointed here. An empty
// hostName or localName matches no name.
HostVerdict JudgeHost(std::string_view host, std::string_view hostName, std::string_view localName);

// Whether origin (an Origin value, "http://192.168.1.5:35080") is the origin of the page that
// this server serves under host (the same request's Host value): scheme http, the same host
// (case-insensitively) and the same port, 80 where none is written. "null", other schemes and
// anything that is not such an origin are not.
bool IsOwnOrigin(std::string_view origin, std::string_view host);
