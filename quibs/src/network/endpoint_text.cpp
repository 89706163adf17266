/*
 * Turns IPv4 addresses and endpoints into display text; EndpointText builds on IPv4Text.
 */
#include "network/endpoint_text.h"

#include "text/format.h"

namespace Quibs::Network {

WideString IPv4Text(uint32_t address) {
    // The highest byte comes first: 0xC0A80105 gives 192.168.1.5.
    return Format(u"%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
}

WideString EndpointText(const Platform::IPv4Endpoint& endpoint) {
    return Format(u"%s:%u", IPv4Text(endpoint.address), static_cast<uint32_t>(endpoint.port));
}

}  // namespace Quibs::Network
