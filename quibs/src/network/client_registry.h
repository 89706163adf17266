#pragma once

#include <cstdint>

namespace Quibs::Network {

class Client;

// The process-wide list of live clients. A client enters it in its constructor and leaves it in
// its destructor; Client::Update asks it whether an observer has deleted the client.
//
// Entries pair the client's address with its serial number (Client::Serial), read by the caller
// while the client is known to be alive. A client deleted by an observer and a new client made
// at the same address a moment later by another thread are therefore never confused.
//
// Thread rule: every operation may be called from any thread; each runs under the registry's
// mutex, which is taken after a server's client-map mutex and never held while calling out.
class ClientRegistry {
public:
    static void Add(const Client* client, uint64_t serial);
    // Removes the entry of client, if listed.
    static void Remove(const Client* client);
    // Whether client with this serial number is listed.
    static bool Contains(const Client* client, uint64_t serial);
    // Number of live clients.
    static int32_t Count();
};

}  // namespace Quibs::Network
