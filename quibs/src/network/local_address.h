#pragma once

#include <optional>
#include <vector>

#include "platform/net_adapters.h"
#include "text/wide_string.h"

namespace Quibs::Network {

// The choice LocalIPAddress makes, over a given adapter list: walks the adapters in order, logs
// each one's name and description, skips an adapter whose address or gateway is "0.0.0.0" or
// whose address is not DHCP-assigned, logs the address of every other one, and returns the
// address of the last of those (empty when there is none). Adapters with a static address are
// never chosen. Touches nothing but the log.
WideString LocalIPAddressOf(const std::vector<Platform::NetAdapter>& adapters);

// The computer's adapters as LocalIPAddress lists them: nullopt, the failure logged at error
// level as LocalIPAddress logs it, when they cannot be listed. For a caller that needs the
// adapters for more than the address, so that they are listed once. Safe to call from any thread.
std::optional<std::vector<Platform::NetAdapter>> ListLocalAdapters();

}  // namespace Quibs::Network
