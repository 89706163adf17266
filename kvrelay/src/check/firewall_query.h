#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the connection check asks the firewall about (check/firewall_probe.h).
struct FirewallQuery {
    std::vector<uint16_t> ports;  // TCP ports the program listens on
    // The adapter the dashboards come in through ("wlan0"); the firewalld zone is that adapter's.
    // Empty: the default zone.
    std::string interfaceName;
    // The listening program's full path, as Windows rules name it; may be empty elsewhere.
    std::string program;
};
