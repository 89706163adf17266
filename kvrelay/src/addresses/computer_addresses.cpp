/*
 * Derives all three texts from a single adapter listing, the announced address first because the
 * other two steps use it.
 */
#include "addresses/computer_addresses.h"

#include "addresses/addresses_line.h"
#include "addresses/phone_address.h"
#include "network/local_address.h"
#include "text/narrow_text.h"

ComputerAddresses ComputerAddresses::List() { return Of(Quibs::Network::ListLocalAdapters()); }

ComputerAddresses ComputerAddresses::Of(const std::optional<std::vector<Quibs::Platform::NetAdapter>>& adapters) {
    ComputerAddresses addresses;
    // An empty list is not a failure: it runs through the steps below like any other.
    if (!adapters) {
        return addresses;
    }
    addresses.announced = Quibs::NarrowText(Quibs::Network::LocalIPAddressOf(*adapters));
    addresses.phone = PhoneAddress(*adapters);
    if (addresses.phone.empty()) {
        addresses.phone = addresses.announced;
    }
    addresses.line = AddressesLine(*adapters, addresses.announced);
    return addresses;
}
