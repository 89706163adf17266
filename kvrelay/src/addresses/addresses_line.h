#pragma once

#include <string>
#include <vector>

#include "platform/net_adapters.h"

// The line the relay prints after its announcement when the announced address alone may not be
// the one a dashboard can reach: every usable IPv4 address of the computer with the adapter it
// belongs to, the adapter of the default route first, then the others in the system's order:
//     Addresses of this computer: 192.168.1.20 (enp3s0), 10.8.0.5 (tun0)
// A usable address is one an adapter has (not 0.0.0.0) outside 169.254.0.0/16, which a system
// gives itself when no DHCP server answers and no dashboard can reach. Loopback adapters are
// never listed.
//
// The line is only given when it helps: when the announcement is empty (the relay found no
// address to announce; without any address the line says so), or when the computer has a usable
// address other than the announced one. Otherwise the result is empty. Pure.
std::string AddressesLine(const std::vector<Quibs::Platform::NetAdapter>& adapters, const std::string& announced);

// The adapters with a usable address (up, with an address that is neither 0.0.0.0 nor
// self-assigned), in the line's order: the adapter of the default route first, then the others
// in the system's order. The pointers are into adapters. Pure.
std::vector<const Quibs::Platform::NetAdapter*> UsableAdapters(
    const std::vector<Quibs::Platform::NetAdapter>& adapters);
