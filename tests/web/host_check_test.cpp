// Which Host and Origin values name this computer and the page it serves: the requests that
// another site's page could make (DNS rebinding, a WebSocket opened from elsewhere) are told from
// the ones of its own page, a phone on the LAN, a script. Host values as a request carries them.
// What the handler answers for each verdict is http_handler_test.cpp's.

#include "web/host_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The computer's name as the cases' computer has it.
constexpr char kHostName[] = "relay-box";

const char* VerdictName(HostVerdict verdict) {
    switch (verdict) {
        case HostVerdict::kOwn:
            return "own";
        case HostVerdict::kForeign:
            return "foreign";
        case HostVerdict::kMalformed:
            return "malformed";
    }
    return "?";
}

TEST(HostCheckTest, OnlyThisComputersAddressesAndNamesAreOwn) {
    struct Case {
        const char* host;
        HostVerdict verdict;
    };
    const Case cases[] = {
        {"localhost", HostVerdict::kOwn},
        {"localhost:35080", HostVerdict::kOwn},
        {"LOCALHOST.", HostVerdict::kOwn},
        {"127.0.0.1:1234", HostVerdict::kOwn},
        {"192.168.1.5", HostVerdict::kOwn},
        {"[::1]:80", HostVerdict::kOwn},
        {"[fe80::1]", HostVerdict::kOwn},
        {"relay-box", HostVerdict::kOwn},
        {"Relay-BOX:35080", HostVerdict::kOwn},
        {"relay-box.local", HostVerdict::kOwn},
        {"relay-box.local.:35080", HostVerdict::kOwn},
        {"relay-box:", HostVerdict::kOwn},  // an empty port is the default one
        {"", HostVerdict::kOwn},            // names no host: nothing another site could point here
        {"evil.example", HostVerdict::kForeign},
        {"evil.example:35080", HostVerdict::kForeign},
        {"localhost.evil.example", HostVerdict::kForeign},
        {"relay-box.evil.example", HostVerdict::kForeign},
        {"other-box.local", HostVerdict::kForeign},
        {"127.0.0.1:65536", HostVerdict::kMalformed},
        {"127.0.0.1:8o", HostVerdict::kMalformed},
        {"[::1:80", HostVerdict::kMalformed},
        {"[::1]:35,80", HostVerdict::kMalformed},
        {"[relay-box]", HostVerdict::kMalformed},
        {"evil example", HostVerdict::kMalformed},
        {"relay-box..local", HostVerdict::kMalformed},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(VerdictName(JudgeHost(c.host, kHostName, "")), VerdictName(c.verdict)) << c.host;
    }
}

// The short form of an IPv4 address is a name to the system's address parser on Linux
// (inet_pton), which the check asks through Asio; Windows' parser reads it as an address
// (cmake/windows_tests.cmake). Either way it names no other site.
TEST(HostCheckTest, AShortIPv4AddressIsAName) {
    EXPECT_STREQ(VerdictName(JudgeHost("127.1", kHostName, "")), VerdictName(HostVerdict::kForeign));
}

// The name the network's responder holds for the computer, which may be none of its own
// ("relay-box-2.local" where another computer has "relay-box"), is own while it holds it; the
// computer's own names stay own whatever it holds.
TEST(HostCheckTest, TheNameTheResponderHoldsIsOwn) {
    struct Case {
        const char* localName;
        const char* host;
        HostVerdict verdict;
    };
    const Case cases[] = {
        {"", "relay-box-2.local", HostVerdict::kForeign},
        {"relay-box-2.local", "relay-box-2.local", HostVerdict::kOwn},
        {"relay-box-2.local", "Relay-Box-2.LOCAL.:35080", HostVerdict::kOwn},
        {"relay-box-2.local.", "relay-box-2.local", HostVerdict::kOwn},
        {"Relay-Box-2.Local", "relay-box-2.local", HostVerdict::kOwn},
        {"relay-box-2.local", "relay-box-2", HostVerdict::kForeign},
        {"relay-box-2.local", "relay-box.local", HostVerdict::kOwn},
        {"relay-box-3.local", "relay-box-2.local", HostVerdict::kForeign},
        {"relay-box-3.local", "relay-box-3.local", HostVerdict::kOwn},
        {"", "relay-box-3.local", HostVerdict::kForeign},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(VerdictName(JudgeHost(c.host, kHostName, c.localName)), VerdictName(c.verdict))
            << c.localName << " / " << c.host;
    }
}

// The computer's name may be a full one: its first label is the multicast DNS name. An empty
// name matches no name.
TEST(HostCheckTest, TheComputersNameAndItsFirstLabelUnderLocal) {
    struct Case {
        const char* hostName;
        const char* host;
        HostVerdict verdict;
    };
    const Case cases[] = {
        {"relay-box.home.arpa", "relay-box.home.arpa", HostVerdict::kOwn},
        {"relay-box.home.arpa", "Relay-Box.local:35080", HostVerdict::kOwn},
        {"relay-box.home.arpa", "relay-box.arpa", HostVerdict::kForeign},
        {"RELAY-BOX.", "relay-box", HostVerdict::kOwn},
        {"", "relay-box", HostVerdict::kForeign},
        {"", "local", HostVerdict::kForeign},
        {"", "localhost", HostVerdict::kOwn},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(VerdictName(JudgeHost(c.host, c.hostName, "")), VerdictName(c.verdict))
            << c.hostName << " / " << c.host;
    }
}

// The origin of the page served under a Host: scheme http, the same host and the same port.
TEST(HostCheckTest, TheOriginOfThePageServedUnderHost) {
    struct Case {
        const char* origin;
        const char* host;
        bool own;
    };
    const Case cases[] = {
        {"http://192.168.1.5:35080", "192.168.1.5:35080", true},
        {"HTTP://Relay-Box.Local:35080", "relay-box.local:35080", true},
        {"http://localhost:80", "localhost", true},  // 80 where none is written
        {"http://localhost", "localhost:80", true},
        {"http://[::1]:35080", "[::1]:35080", true},
        {"http://[0:0::1]:35080", "[::1]:35080", true},  // the same address however written
        // The page's own origin under another site's name (DNS rebinding): the Host check decides.
        {"http://evil.example:35080", "evil.example:35080", true},
        {"http://evil.example:35080", "192.168.1.5:35080", false},
        {"http://192.168.1.6:35080", "192.168.1.5:35080", false},
        {"http://192.168.1.5:8080", "192.168.1.5:35080", false},
        {"http://192.168.1.5", "192.168.1.5:35080", false},
        {"https://192.168.1.5:35080", "192.168.1.5:35080", false},
        {"null", "192.168.1.5:35080", false},
        {"http://192.168.1.5:35080/", "192.168.1.5:35080", false},
        {"http://", "localhost", false},
        {"http://192.168.1.5:35080", "", false},  // no Host: no page of this server
        {"http://192.168.1.5:35080", "192.168.1.5:35,80", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOwnOrigin(c.origin, c.host), c.own) << c.origin << " under " << c.host;
    }
}

}  // namespace
