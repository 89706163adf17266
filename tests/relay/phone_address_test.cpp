/*
 * Checks the choice of the one address a phone is given, from the judgement on a single adapter up
 * to the final text. LooksVirtual judges one adapter, PhoneAdapter picks the adapter that is
 * usable and not virtual, and PhoneAddress returns an address. They part ways when only virtual
 * adapters exist: PhoneAdapter then gives null, while PhoneAddress falls back to a virtual one.
 * The tables are built with the Adapter helper, so no row depends on the machine's own network.
 */
#include "addresses/phone_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Quibs::Platform::NetAdapter;

// Builds an adapter from the few fields a row cares about. The up flag keeps NetAdapter's default,
// and the PhoneAddress rows count on that default being up.
NetAdapter Adapter(const std::string& name, const std::string& address, bool defaultRoute = false,
                   const std::string& description = "", const std::string& label = "") {
    NetAdapter adapter;
    adapter.name = name;
    adapter.label = label.empty() ? name : label;
    adapter.description = description.empty() ? name : description;
    adapter.address = address;
    adapter.defaultRoute = defaultRoute;
    return adapter;
}

TEST(PhoneAddressTest, AdaptersThatLookVirtual) {
    struct Case {
        NetAdapter adapter;
        bool virtualLooking;
    };
    // Near pairs mark the limits of the matching. br-5e1c2d3f4a5b is virtual but br0 is not, and
    // the TAP in "TAP-Windows" counts while the same letters inside "STAPLETON" do not. The
    // address does not decide: 192.168 addresses stand on both sides.
    const Case cases[] = {
        // Linux names.
        {Adapter("tun0", "10.8.0.5"), true},
        {Adapter("tap1", "10.8.0.5"), true},
        {Adapter("wg0", "10.2.0.2"), true},
        {Adapter("docker0", "172.17.0.1"), true},
        {Adapter("br-5e1c2d3f4a5b", "172.18.0.1"), true},
        {Adapter("veth1a2b3c", "169.254.1.1"), true},
        {Adapter("virbr0", "192.168.122.1"), true},
        {Adapter("vboxnet0", "192.168.56.1"), true},
        {Adapter("vmnet8", "192.168.200.1"), true},
        {Adapter("ztabcdef12", "10.147.17.3"), true},
        {Adapter("tailscale0", "100.64.0.3"), true},
        {Adapter("eth0", "192.168.1.20"), false},
        {Adapter("enp3s0", "192.168.1.20"), false},
        {Adapter("wlan0", "192.168.1.20"), false},
        {Adapter("wlp2s0", "192.168.1.20"), false},
        {Adapter("br0", "192.168.1.20"), false},             // a bridge to the home network, as on VM hosts
        {Adapter("a0", "10.77.0.5", false, "veth"), false},  // only its kind is veth: named as a LAN
        {Adapter("wgtest", "10.0.0.1", false, "wireguard"), true},
        // Windows: the friendly name, and the description that says what it is.
        {Adapter("{A1}", "192.168.1.20", false, "Intel(R) Ethernet Connection I219-V", "Ethernet"), false},
        {Adapter("{A2}", "192.168.1.21", false, "Realtek RTL8852AE WiFi 6(802.11ax) PCIe Adapter", "Wi-Fi"), false},
        {Adapter("{A3}", "10.8.0.6", false, "TAP-Windows Adapter V9", "Ethernet 2"), true},
        {Adapter("{A4}", "172.20.0.1", false, "Hyper-V Virtual Ethernet Adapter", "vEthernet (Default Switch)"), true},
        {Adapter("{A5}", "192.168.56.1", false, "VirtualBox Host-Only Ethernet Adapter", "Ethernet 3"), true},
        {Adapter("{A6}", "192.168.8.1", false, "VMware Virtual Ethernet Adapter for VMnet8",
                 "VMware Network Adapter VMnet8"),
         true},
        {Adapter("{A7}", "10.5.0.2", false, "NordLynx Tunnel", "NordVPN"), true},
        {Adapter("{A8}", "10.64.0.2", false, "WireGuard Tunnel", "wg-home"), true},
        {Adapter("{A9}", "192.168.1.22", false, "STAPLETON Networks Gigabit", "Ethernet"), false},
    };
    for (const Case& c : cases) {
        // The description is traced as well, because a Windows name such as {A3} says nothing
        // about the row.
        SCOPED_TRACE(c.adapter.name + " " + c.adapter.description);
        EXPECT_EQ(LooksVirtual(c.adapter), c.virtualLooking);
    }
}

TEST(PhoneAddressTest, TheFirstUsableAdapterInTheLinesOrderThatIsNotVirtual) {
    struct Case {
        std::vector<NetAdapter> adapters;
        std::string expected;  // the address; empty for none
    };
    // Being first in the list is not enough: in the second row eth1 stands first, yet wlan0 wins
    // because it has the default route. In the fourth row eth0 has the route but no usable
    // address, so the search goes on to wlan0.
    const Case cases[] = {
        {{Adapter("eth0", "192.168.1.20", true)}, "192.168.1.20"},
        // The default route's adapter first, unless it is a VPN's.
        {{Adapter("eth1", "10.1.0.9"), Adapter("wlan0", "192.168.1.20", true)}, "192.168.1.20"},
        {{Adapter("wlan0", "192.168.1.20"), Adapter("tun0", "10.8.0.5", true)}, "192.168.1.20"},
        // Unusable addresses are never given.
        {{Adapter("eth0", "0.0.0.0", true), Adapter("eth1", "169.254.3.3"), Adapter("wlan0", "192.168.1.20")},
         "192.168.1.20"},
        {{Adapter("wg0", "10.2.0.2", true), Adapter("docker0", "172.17.0.1")}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const NetAdapter* phone = PhoneAdapter(c.adapters);
        // Null becomes an empty string, so one comparison serves both outcomes. No adapter in
        // these rows has an empty address, so the two cannot be confused.
        EXPECT_EQ(phone == nullptr ? std::string() : phone->address, c.expected);
    }
}

// The one address every line gives a phone: an adapter that is up, never a VPN's or a virtual
// network's while another exists.
TEST(PhoneAddressTest, OneAddressForThePhoneFromAdaptersThatAreUp) {
    // Works on a copy and keeps the other fields, the default route among them, so a row can hold
    // an adapter that would win if it were up.
    auto down = [](NetAdapter adapter) {
        adapter.up = false;
        return adapter;
    };
    struct Case {
        const char* what;
        std::vector<NetAdapter> adapters;
        std::string expected;
    };
    const Case cases[] = {
        {"the default route's adapter",
         {Adapter("eth1", "10.0.0.3"), Adapter("eth0", "192.168.1.20", true)},
         "192.168.1.20"},
        {"a VPN on the default route: the home network's adapter",
         {Adapter("tun0", "10.8.0.5", true), Adapter("enp3s0", "192.168.1.20")},
         "192.168.1.20"},
        {"the default route's adapter is down: the next that is up",
         {down(Adapter("wlan0", "192.168.1.20", true)), Adapter("eth0", "192.168.2.7")},
         "192.168.2.7"},
        {"only virtual adapters: the first of them, better than none",
         {Adapter("docker0", "172.17.0.1"), Adapter("wg0", "10.2.0.2", true)},
         "10.2.0.2"},
        {"the only adapter is down", {down(Adapter("eth0", "192.168.1.20", true))}, ""},
        {"no usable address", {Adapter("eth0", "0.0.0.0"), Adapter("eth1", "169.254.7.1")}, ""},
        {"no adapters", {}, ""},
    };
    for (const Case& c : cases) {
        // An empty result means that no adapter can serve, whether the list is empty, the adapters
        // are down or their addresses are unusable.
        EXPECT_EQ(PhoneAddress(c.adapters), c.expected) << c.what;
    }
}

}  // namespace
