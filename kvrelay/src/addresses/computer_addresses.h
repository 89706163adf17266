#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/net_adapters.h"

// The computer's addresses as the relay's start names them, all from one listing of its
// adapters, so that the lines agree with each other:
// - announced: the address of the banner's "KV RELAY on IP" line, the engine's choice
//   (Quibs::Network::LocalIPAddressOf);
// - phone: the one address a phone is given (the web dashboard's line and QR code, the notice for
//   a dashboard that does not connect): PhoneAddress, or the announced one where the adapters
//   name none;
// - line: the computer's addresses line after the announcement (AddressesLine), empty when it is
//   not given.
// Where the adapters cannot be listed, all three are empty.
struct ComputerAddresses {
    std::string announced;
    std::string phone;
    std::string line;

    // Lists the computer's adapters once (the failure logged as Quibs::Network::ListLocalAdapters
    // logs it), and Of them. Logs each adapter as the announced address's choice does.
    static ComputerAddresses List();

    // The three from a listing; nullopt for one that failed. Touches nothing but the log.
    static ComputerAddresses Of(const std::optional<std::vector<Quibs::Platform::NetAdapter>>& adapters);
};
