#include "addresses/computer_addresses.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Quibs::Platform::NetAdapter;

NetAdapter Adapter(const std::string& name, const std::string& address, const std::string& gateway, bool dhcp,
                   bool up = true) {
    NetAdapter adapter;
    adapter.name = name;
    adapter.label = name;
    adapter.description = name;
    adapter.address = address;
    adapter.gateway = gateway;
    adapter.dhcp = dhcp;
    adapter.up = up;
    adapter.defaultRoute = gateway != "0.0.0.0";
    return adapter;
}

// The three addresses come from the one listing given, each by its own rule: the announced one is
// the last adapter with a gateway and a leased address, the phone's the first usable one that does
// not look virtual, and the line appears only where the announcement alone may not be enough.
TEST(ComputerAddressesTest, AllFromOneListing) {
    const struct {
        const char* what;
        std::optional<std::vector<NetAdapter>> adapters;
        std::string announced;
        std::string phone;
        std::string line;
    } cases[] = {
        {"a home network", std::vector<NetAdapter>{Adapter("eth0", "192.168.1.20", "192.168.1.1", true)},
         "192.168.1.20", "192.168.1.20", ""},
        {"a VPN announced, the LAN given to the phone",
         std::vector<NetAdapter>{Adapter("eth0", "192.168.1.20", "0.0.0.0", false),
                                 Adapter("tun0", "10.8.0.5", "10.8.0.1", true)},
         "10.8.0.5", "192.168.1.20", "Addresses of this computer: 10.8.0.5 (tun0), 192.168.1.20 (eth0)"},
        {"a static address: nothing announced, the phone still given it",
         std::vector<NetAdapter>{Adapter("eth0", "192.168.1.20", "192.168.1.1", false)}, "", "192.168.1.20",
         "Addresses of this computer: 192.168.1.20 (eth0)"},
        {"an adapter that is down: the announced address given to the phone too",
         std::vector<NetAdapter>{Adapter("eth0", "192.168.1.20", "192.168.1.1", true, false)}, "192.168.1.20",
         "192.168.1.20", ""},
        {"no adapters", std::vector<NetAdapter>{}, "", "",
         "Addresses of this computer: none (no network adapter has an IPv4 address)"},
        {"a listing that failed", std::nullopt, "", "", ""},
    };
    for (const auto& c : cases) {
        const ComputerAddresses addresses = ComputerAddresses::Of(c.adapters);
        EXPECT_EQ(addresses.announced, c.announced) << c.what;
        EXPECT_EQ(addresses.phone, c.phone) << c.what;
        EXPECT_EQ(addresses.line, c.line) << c.what;
    }
}

}  // namespace
