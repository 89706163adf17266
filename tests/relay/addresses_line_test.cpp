/*
 * Checks the text that AddressesLine makes from a list of adapters and the announced address,
 * using made-up adapters so that no real network matters. Each row of the table holds the list,
 * the announced address and the exact line expected. An empty line means there is nothing to add,
 * as when the announced address is the only usable one. With nothing announced, every row expects
 * a line, even if it only says that there is no address.
 */
#include "addresses/addresses_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net_adapters.h"

namespace {

using Quibs::Platform::NetAdapter;

// Name and label differ on purpose: the line shows the label, and only an empty label brings out
// the name, here a bare "if-".
NetAdapter Adapter(const char* label, const char* address, bool defaultRoute = false) {
    NetAdapter adapter;
    adapter.name = std::string("if-") + label;
    adapter.label = label;
    adapter.address = address;
    adapter.defaultRoute = defaultRoute;
    return adapter;
}

TEST(AddressesLineTest, ListsTheUsableAddressesOnlyWhenThatHelps) {
    struct Case {
        const char* what;
        std::vector<NetAdapter> adapters;
        const char* announced;
        const char* expected;
    };
    const Case cases[] = {
        {"the announced address is the only one: nothing to add",
         {Adapter("enp3s0", "192.168.1.20", true)},
         "192.168.1.20",
         ""},
        {"another address: the default route's adapter first",
         {Adapter("tun0", "10.8.0.5"), Adapter("enp3s0", "192.168.1.20", true)},
         "10.8.0.5",
         "Addresses of this computer: 192.168.1.20 (enp3s0), 10.8.0.5 (tun0)"},
        {"an adapter's name with control characters: shown, never sent to the terminal",
         {Adapter("enp3s0", "192.168.1.20", true), Adapter("evil\x1b[2J\a", "10.0.0.3")},
         "192.168.1.20",
         "Addresses of this computer: 192.168.1.20 (enp3s0), 10.0.0.3 (evil\\x1b[2J\\x07)"},
        {"an adapter that is down is not listed",
         {Adapter("enp3s0", "192.168.1.20", true),
          [] {
              NetAdapter adapter = Adapter("wlan0", "10.0.0.3");
              adapter.up = false;
              return adapter;
          }()},
         "10.0.0.3",
         "Addresses of this computer: 192.168.1.20 (enp3s0)"},
        {"no default route: the system's order",
         {Adapter("eth0", "192.168.1.20"), Adapter("eth1", "10.0.0.3")},
         "10.0.0.3",
         "Addresses of this computer: 192.168.1.20 (eth0), 10.0.0.3 (eth1)"},
        {"nothing announced (a static address)",
         {Adapter("eth0", "192.168.1.20", true)},
         "",
         "Addresses of this computer: 192.168.1.20 (eth0)"},
        {"nothing announced and no address at all",
         {Adapter("eth0", "0.0.0.0")},
         "",
         "Addresses of this computer: none (no network adapter has an IPv4 address)"},
        {"no adapters", {}, "", "Addresses of this computer: none (no network adapter has an IPv4 address)"},
        {"adapters without an address and self-assigned ones are not usable",
         {Adapter("eth0", "192.168.1.20", true), Adapter("wlan0", "0.0.0.0"), Adapter("eth1", "169.254.7.1")},
         "192.168.1.20",
         ""},
        {"a self-assigned address alone",
         {Adapter("eth1", "169.254.7.1")},
         "",
         "Addresses of this computer: none (no network adapter has an IPv4 address)"},
        {"an adapter without a label is named by its name",
         {Adapter("", "192.168.1.20"), Adapter("eth1", "10.0.0.3")},
         "10.0.0.3",
         "Addresses of this computer: 192.168.1.20 (if-), 10.0.0.3 (eth1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole text is compared, so the order and the escapes count: the single byte 0x1b
        // must come out as four visible characters.
        EXPECT_EQ(AddressesLine(c.adapters, c.announced), c.expected);
    }
}

}  // namespace
