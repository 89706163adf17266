#include "platform/net_adapters.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/network_namespace.h"

namespace Quibs::Platform {
namespace {

bool ParseDotted(const std::string& text, uint32_t* hostOrder) {
    in_addr address;
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    *hostOrder = ntohl(address.s_addr);
    return true;
}

bool IsContiguousMask(uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

// Interface name -> its IPv4 addresses, and the names of loopback interfaces, from getifaddrs.
struct SystemView {
    std::map<std::string, std::set<std::string>> addresses;
    std::set<std::string> loopbacks;
};

SystemView ReadSystemView() {
    SystemView view;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        ADD_FAILURE() << "getifaddrs failed";
        return view;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0) {
            view.loopbacks.insert(entry->ifa_name);
        }
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
            view.addresses[entry->ifa_name].insert(text);
        }
    }
    freeifaddrs(list);
    return view;
}

// Interface name -> default gateways in the main table, from /proc/net/route.
std::map<std::string, std::set<std::string>> ReadDefaultGateways() {
    std::map<std::string, std::set<std::string>> gateways;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string destination;
        std::string gateway;
        unsigned flags = 0;
        std::string refCount, use, metric, mask;
        fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >> metric >> mask;
        if (destination == "00000000" && mask == "00000000" && (flags & 0x2) != 0) {  // RTF_GATEWAY
            const uint32_t networkOrder = static_cast<uint32_t>(std::stoul(gateway, nullptr, 16));
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &networkOrder, text, sizeof(text));
            gateways[name].insert(text);
        }
    }
    return gateways;
}

// Whatever interfaces this machine has, the list agrees with what the system shows elsewhere.
TEST(NetAdaptersTest, AgreesWithTheSystemAndLeavesOutLoopback) {
    std::vector<NetAdapter> adapters;
    ASSERT_EQ(ListNetAdapters(&adapters), 0);
    const SystemView view = ReadSystemView();
    const auto gateways = ReadDefaultGateways();

    uint32_t previousIndex = 0;
    std::set<std::string> listed;
    for (const NetAdapter& adapter : adapters) {
        SCOPED_TRACE(adapter.name);
        EXPECT_GT(adapter.index, previousIndex);  // strictly ascending index order
        previousIndex = adapter.index;
        EXPECT_FALSE(adapter.name.empty());
        EXPECT_FALSE(adapter.description.empty());
        EXPECT_EQ(if_nametoindex(adapter.name.c_str()), adapter.index);
        EXPECT_EQ(view.loopbacks.count(adapter.name), 0u);
        listed.insert(adapter.name);

        uint32_t address = 0;
        uint32_t mask = 0;
        uint32_t gateway = 0;
        ASSERT_TRUE(ParseDotted(adapter.address, &address)) << adapter.address;
        ASSERT_TRUE(ParseDotted(adapter.mask, &mask)) << adapter.mask;
        ASSERT_TRUE(ParseDotted(adapter.gateway, &gateway)) << adapter.gateway;
        EXPECT_NE(address >> 24, 127u);
        EXPECT_TRUE(IsContiguousMask(mask)) << adapter.mask;

        const auto own = view.addresses.find(adapter.name);
        if (address == 0) {
            EXPECT_TRUE(own == view.addresses.end()) << "an IPv4 address was left out";
            EXPECT_EQ(adapter.mask, "0.0.0.0");
            EXPECT_FALSE(adapter.dhcp);
        } else {
            ASSERT_TRUE(own != view.addresses.end());
            EXPECT_EQ(own->second.count(adapter.address), 1u) << adapter.address;
        }

        const auto routes = gateways.find(adapter.name);
        if (gateway == 0) {
            EXPECT_TRUE(routes == gateways.end()) << "a default gateway was left out";
        } else {
            ASSERT_TRUE(routes != gateways.end());
            EXPECT_EQ(routes->second.count(adapter.gateway), 1u) << adapter.gateway;
        }
    }
    // Every interface with an IPv4 address, other than loopback, is listed.
    for (const auto& [name, addresses] : view.addresses) {
        if (view.loopbacks.count(name) == 0) {
            EXPECT_EQ(listed.count(name), 1u) << name;
        }
    }
}

// A network of known shape, built in a network namespace of its own, so that the DHCP flag, the
// gateway choice and the descriptions can be checked against known answers. Needs the right to
// make a network namespace (root) and the ip tool; skipped without them.
TEST(NetAdaptersTest, ReadsAKnownNetworkInItsOwnNamespace) {
    // v0 and v1 are the two ends of a virtual cable. v0: an address with a lease (as a DHCP
    // client sets it), a static secondary one and two default routes of different metrics;
    // v1: a static address, no gateway, an alias.
    const char* script =
        "ip link set lo up && "
        "ip link add v0 type veth peer name v1 && "
        "ip link set v0 up && ip link set v1 up && "
        "ip link set v1 alias Uplink && "
        "ip addr add 10.9.0.5/24 dev v0 valid_lft 3600 preferred_lft 3600 && "
        "ip addr add 10.9.0.6/24 dev v0 && "
        "ip addr add 10.8.0.7/16 dev v1 && "
        "ip route add default via 10.9.0.1 dev v0 metric 100 && "
        "ip route add default via 10.9.0.254 dev v0 metric 50";
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(script, [] {
        std::vector<NetAdapter> adapters;
        const int error = ListNetAdapters(&adapters);
        std::ostringstream out;
        out << "RESULT " << error << "\n";
        for (const NetAdapter& a : adapters) {
            out << a.index << ' ' << a.name << ' ' << a.description << ' ' << a.address << ' ' << a.mask << ' '
                << a.gateway << ' ' << (a.dhcp ? 1 : 0) << "\n";
        }
        return out.str();
    });
    if (run.skipped) {
        GTEST_SKIP() << run.reason;
    }
    const std::string& output = run.output;

    std::istringstream lines(output);
    std::string word;
    int error = -1;
    lines >> word >> error;
    ASSERT_EQ(word, "RESULT");
    ASSERT_EQ(error, 0);
    struct Row {
        unsigned index;
        std::string name, description, address, mask, gateway;
        int dhcp;
    };
    std::vector<Row> rows;
    Row row;
    while (lines >> row.index >> row.name >> row.description >> row.address >> row.mask >> row.gateway >> row.dhcp) {
        rows.push_back(row);
    }
    // Loopback is left out; the two ends come in index order.
    ASSERT_EQ(rows.size(), 2u) << output;
    EXPECT_LT(rows[0].index, rows[1].index);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.name == "v0") {
            EXPECT_EQ(r.description, "veth");
            EXPECT_EQ(r.address, "10.9.0.5");
            EXPECT_EQ(r.mask, "255.255.255.0");
            EXPECT_EQ(r.gateway, "10.9.0.254");  // the lower metric wins
            EXPECT_EQ(r.dhcp, 1);
        } else {
            EXPECT_EQ(r.name, "v1");
            EXPECT_EQ(r.description, "Uplink");
            EXPECT_EQ(r.address, "10.8.0.7");
            EXPECT_EQ(r.mask, "255.255.0.0");
            EXPECT_EQ(r.gateway, "0.0.0.0");
            EXPECT_EQ(r.dhcp, 0);
        }
    }
}

// Of default routes through several adapters, the one of the lowest metric is the system's
// preferred one, whatever the adapters' order; its adapter alone is marked. Labels are the
// interface names.
TEST(NetAdaptersTest, MarksTheAdapterOfThePreferredDefaultRoute) {
    const char* script =
        "ip link set lo up && "
        "ip link add w0 type veth peer name w1 && ip link set w0 up && ip link set w1 up && "
        "ip addr add 10.5.0.5/24 dev w0 && ip addr add 10.6.0.6/24 dev w1 && "
        "ip route add default via 10.5.0.1 dev w0 metric 100 && "
        "ip route add default via 10.6.0.1 dev w1 metric 20";
    const Testing::NamespaceRun run = Testing::RunInNetworkNamespace(script, [] {
        std::vector<NetAdapter> adapters;
        if (ListNetAdapters(&adapters) != 0) {
            return std::string("listing failed");
        }
        std::map<std::string, std::string> byName;  // the two ends' indexes are the system's choice
        for (const NetAdapter& a : adapters) {
            byName[a.name] = a.label + (a.defaultRoute ? " default" : "");
        }
        std::string out;
        for (const auto& [name, text] : byName) {
            out += name + "=" + text + ";";
        }
        return out;
    });
    if (run.skipped) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(run.output, "w0=w0;w1=w1 default;");
}

}  // namespace
}  // namespace Quibs::Platform
