/*
 * Picks a phone's address by walking the usable adapters in order and taking the first that
 * LooksVirtual does not reject, judging by text alone. PhoneAddress falls back to a rejected
 * adapter, so only PhoneAdapter's null tells a caller that no ordinary one was found.
 */
#include "addresses/phone_address.h"

#include <cctype>
#include <string>

#include "addresses/addresses_line.h"
#include "text/ascii_case.h"

namespace {

// The cast is needed because isalnum is undefined for negative values, which a non-ASCII byte has
// where char is signed.
bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// "TAP" standing as a word: not inside another word ("STAPLE").
bool HasWordTap(const std::string& text) {
    // In "STAPLE TAP" the hit at 1 fails on the S before it, and the search goes on to the one at
    // 7.
    for (size_t at = text.find("TAP"); at != std::string::npos; at = text.find("TAP", at + 1)) {
        const bool before = at == 0 || !IsWordCharacter(text[at - 1]);
        const bool after = at + 3 >= text.size() || !IsWordCharacter(text[at + 3]);
        if (before && after) return true;
    }
    return false;
}

}  // namespace

bool LooksVirtual(const Quibs::Platform::NetAdapter& adapter) {
    static const char* const kNameStarts[] = {"tun",       "tap",      "wg",      "docker", "br-",
                                              "veth",      "virbr",    "vboxnet", "vmnet",  "zt",
                                              "tailscale", "nordlynx", "lxcbr",   "lxdbr",  "podman"};
    for (const char* start : kNameStarts) {
        if (adapter.name.rfind(start, 0) == 0) return true;
    }
    static const char* const kWords[] = {"vpn", "virtual", "hyper-v", "vmware", "wireguard", "tailscale", "zerotier"};
    for (const std::string* text : {&adapter.name, &adapter.label, &adapter.description}) {
        const std::string lower = Quibs::AsciiLower(*text);
        for (const char* word : kWords) {
            if (lower.find(word) != std::string::npos) return true;
        }
        // Searches the original text, not the lower-cased copy, which can hold no capital TAP.
        if (HasWordTap(*text)) return true;
    }
    return false;
}

const Quibs::Platform::NetAdapter* PhoneAdapter(const std::vector<Quibs::Platform::NetAdapter>& adapters) {
    for (const Quibs::Platform::NetAdapter* adapter : UsableAdapters(adapters)) {
        if (!LooksVirtual(*adapter)) return adapter;
    }
    return nullptr;
}

std::string PhoneAddress(const std::vector<Quibs::Platform::NetAdapter>& adapters) {
    if (const Quibs::Platform::NetAdapter* phone = PhoneAdapter(adapters)) return phone->address;
    const std::vector<const Quibs::Platform::NetAdapter*> usable = UsableAdapters(adapters);
    return usable.empty() ? std::string() : usable.front()->address;
}
