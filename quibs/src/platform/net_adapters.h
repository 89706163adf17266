#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The computer's network adapters as the engine needs them to find its own address on the local
// network: one record per interface with its first IPv4 address, the default gateway reached
// through it, and whether the address was handed out by a DHCP server.

namespace Quibs::Platform {

struct NetAdapter {
    uint32_t index = 0;               // the system's interface index
    std::string name;                 // interface name, e.g. "eth0"
    std::string description;          // the interface's alias, else its kind (e.g. "veth"), else its name
    std::string address = "0.0.0.0";  // first IPv4 address, dotted; "0.0.0.0" when it has none
    std::string mask = "0.0.0.0";     // that address's network mask, dotted
    std::string gateway = "0.0.0.0";  // default gateway through this interface; "0.0.0.0" if none
    // The address was assigned by DHCP: it has a lease, i.e. a finite lifetime, as DHCP clients
    // give it; addresses configured by hand are permanent.
    bool dhcp = false;
    // What people call the adapter: the interface name on Linux ("enp3s0"), the friendly name
    // on Windows ("Ethernet", "Wi-Fi"); the name when the system has no other.
    std::string label;
    // The system's preferred default route (the one its traffic to the internet takes) goes
    // through this adapter. At most one adapter of a listing has it.
    bool defaultRoute = false;
    // The adapter is up and connected (POSIX: the interface is up and running, i.e. has its
    // carrier; Windows: its operational status is up). An address on an adapter that is down
    // reaches nobody.
    bool up = true;
};

// Lists every network interface except loopback interfaces, in interface-index order, including
// interfaces that have no IPv4 address. Text is narrow (UTF-8 as the system has it).
//
// Returns 0 and fills *adapters on success. On failure returns the system's error code (never 0)
// and leaves *adapters empty. Safe to call from any thread.
int ListNetAdapters(std::vector<NetAdapter>* adapters);

}  // namespace Quibs::Platform
