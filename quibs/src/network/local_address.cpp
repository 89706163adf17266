/*
 * Lists the computer's network adapters and picks one IPv4 address from them. LocalIPAddress gets
 * the list from ListLocalAdapters and hands it to LocalIPAddressOf, which filters it and logs as
 * it goes. Nothing is cached, so each LocalIPAddress call lists the adapters afresh.
 */
#include "network/local_address.h"

#include <string>

#include "io/log_message.h"
#include "network/network.h"

namespace Quibs::Network {

namespace {

WideString FromUtf8(const std::string& text) {
    WideString wide;
    wide.AssignUtf8(text.c_str(), static_cast<int32_t>(text.size()));
    return wide;
}

}  // namespace

WideString LocalIPAddressOf(const std::vector<Platform::NetAdapter>& adapters) {
    WideString result;
    for (const Platform::NetAdapter& adapter : adapters) {
        QUIBS_LOG(LogLevel::Info, u"Adapter Name: %s", FromUtf8(adapter.name));
        QUIBS_LOG(LogLevel::Info, u"Adapter Desc: %s", FromUtf8(adapter.description));
        // Whole-text comparisons: an adapter without an address or without a default gateway
        // reports "0.0.0.0", and a static address is never the one a dashboard should be given.
        if (adapter.address == "0.0.0.0" || adapter.gateway == "0.0.0.0" || !adapter.dhcp) {
            continue;
        }
        result = FromUtf8(adapter.address);
        QUIBS_LOG(LogLevel::Info, u"IP Address: %s", result);
    }
    return result;
}

std::optional<std::vector<Platform::NetAdapter>> ListLocalAdapters() {
    std::vector<Platform::NetAdapter> adapters;
    const int error = Platform::ListNetAdapters(&adapters);
    if (error != 0) {
        QUIBS_LOG(LogLevel::Error, u"GetAdaptersInfo call failed with %d", error);
        return std::nullopt;
    }
    return adapters;
}

WideString LocalIPAddress() {
    const std::optional<std::vector<Platform::NetAdapter>> adapters = ListLocalAdapters();
    // A failed listing and a list without a qualifying adapter both give empty text; only the log
    // tells them apart.
    return adapters ? LocalIPAddressOf(*adapters) : WideString();
}

}  // namespace Quibs::Network
