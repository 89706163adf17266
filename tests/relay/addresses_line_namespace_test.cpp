#include "addresses/addresses_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/network.h"
#include "platform/net_adapters.h"
#include "support/network_namespace.h"
#include "text/narrow_text.h"

// The addresses line over real adapters, in networks that the test builds in namespaces of its
// own (Linux only; the choice itself is tested with a table in addresses_line_test.cpp).

namespace {

using Quibs::Platform::NetAdapter;

// The announcement and the line over this namespace's real adapters, as the relay prints them.
std::string AnnouncedAndLine() {
    const std::string announced = Quibs::NarrowText(Quibs::Network::LocalIPAddress());
    std::vector<NetAdapter> adapters;
    if (Quibs::Platform::ListNetAdapters(&adapters) != 0) return "cannot list the adapters";
    return announced + " | " + AddressesLine(adapters, announced);
}

// Networks of known shape made in a namespace of the test's own: a LAN adapter with a leased
// address, one with a static address, and a VPN's tunnel with a leased address and a default
// route of its own.
TEST(AddressesLineTest, RealAdaptersInANetworkOfTheTestsOwn) {
    struct Case {
        const char* what;
        const char* script;
        const char* expected;
    };
    const char* lan =
        "ip link set lo up && ip link add a0 type veth peer name a1 && ip link set a0 up && ip link set a1 up && "
        "ip addr add 10.77.0.5/24 dev a0 valid_lft 3600 preferred_lft 3600 && "
        "ip route add default via 10.77.0.1 dev a0 metric 10";
    const std::string withVpn = std::string(lan) +
                                " && ip tuntap add tun0 mode tun && ip link set tun0 up && "
                                "ip addr add 10.8.0.5/24 dev tun0 valid_lft 3600 preferred_lft 3600 && "
                                "ip route add default via 10.8.0.1 dev tun0 metric 100";
    const Case cases[] = {
        {"a LAN adapter with DHCP alone: announced, nothing to add", lan, "10.77.0.5 | "},
        // A tunnel that no VPN program holds open has no carrier: it is not up, and not listed.
        {"a VPN beside it: the VPN is announced, the line gives the default route's LAN adapter", withVpn.c_str(),
         "10.8.0.5 | Addresses of this computer: 10.77.0.5 (a0)"},
        {"an adapter whose cable is out (its peer down) is not listed",
         "ip link set lo up && ip link add c0 type veth peer name c1 && ip link set c0 up && "
         "ip addr add 10.55.0.4/24 dev c0 && "
         "ip link add b0 type veth peer name b1 && ip link set b0 up && ip link set b1 up && "
         "ip addr add 10.66.0.9/24 dev b0 && ip route add default via 10.66.0.1 dev b0",
         " | Addresses of this computer: 10.66.0.9 (b0)"},
        {"a static address alone: nothing announced, the line gives it",
         "ip link set lo up && ip link add b0 type veth peer name b1 && ip link set b0 up && ip link set b1 up && "
         "ip addr add 10.66.0.9/24 dev b0 && ip route add default via 10.66.0.1 dev b0",
         " | Addresses of this computer: 10.66.0.9 (b0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Quibs::Testing::NamespaceRun run = Quibs::Testing::RunInNetworkNamespace(c.script, AnnouncedAndLine);
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.output, c.expected);
    }
}

}  // namespace
