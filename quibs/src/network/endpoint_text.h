#pragma once

#include <cstdint>

#include "platform/socket.h"
#include "text/wide_string.h"

namespace Quibs::Network {

// The written forms of an IPv4 address and endpoint that the engine shows people (log lines,
// console lines): "192.168.1.5" and "192.168.1.5:51234". Any thread.

// Dotted decimal text of an address in host byte order.
WideString IPv4Text(uint32_t address);

// The address, a colon and the port in decimal.
WideString EndpointText(const Platform::IPv4Endpoint& endpoint);

}  // namespace Quibs::Network
