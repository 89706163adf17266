#pragma once

#include <cstdint>

#include "text/wide_string.h"

// Process-wide services of the engine's network layer: the start-up reference that every server
// and client holds for its lifetime, the text of the TLS library's pending errors, and the
// computer's IPv4 address on the local network.

namespace Quibs::Network {

// Takes one start-up reference. The first reference (from a count of 0) initialises the TLS
// library; later ones only count. Every Startup is matched by exactly one Cleanup, normally in the
// constructor and destructor of the same object. Safe to call from any thread: the count and the
// initialisation that depends on it are made under one process-wide mutex.
void Startup();

// Releases one start-up reference. The count never goes below 0; when it reaches 0 the next
// Startup initialises again. The TLS library is not de-initialised. Safe to call from any thread.
void Cleanup();

// The number of start-up references held now.
int32_t StartupCount();

// The calling thread's pending TLS-library errors, oldest first, each as ". OpenSSL: " followed by
// the error's text; empty when there are none. Reading empties the calling thread's error queue.
// Never fails. Safe to call from any thread (each thread has its own queue).
WideString ErrorText();

// The computer's IPv4 address on the local network, as dotted text: the address of the last
// adapter (in interface order) that has an address, a default gateway and a DHCP-assigned
// address. Empty when no adapter qualifies or the adapters cannot be listed. Logs each adapter's
// name and description and each qualifying address at information level, and a failed listing at
// error level. Safe to call from any thread.
WideString LocalIPAddress();

}  // namespace Quibs::Network
