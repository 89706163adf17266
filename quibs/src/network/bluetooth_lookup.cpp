/*
 * Resolves host text to a six-byte device address in one of two ways. Text shaped like a written
 * address is parsed directly, and its result is final even when parsing fails. Other text is
 * compared with the names and aliases of the devices the platform lists, and the address text of a
 * matching device goes through the same shape check and parser.
 */
#include "network/bluetooth_lookup.h"

#include <vector>

#include "io/log_message.h"
#include "text/case_letters.h"

namespace Quibs::Network {

namespace {

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// "XX:XX:XX:XX:XX:XX" with two hexadecimal digits per group.
bool ParseAddress(const char16_t* text, Platform::BluetoothAddress* address) {
    // Reads indexes 0 to 16, so the caller must have checked the length first. Groups start every
    // 3 units; the last starts at 15 and has no colon after it. Bytes are stored as they are
    // parsed, so a failure can leave the earlier ones filled.
    for (int group = 0; group < 6; ++group) {
        const char16_t* at = text + group * 3;
        const int high = HexValue(at[0]);
        const int low = HexValue(at[1]);
        if (high < 0 || low < 0 || (group < 5 && at[2] != u':')) {
            return false;
        }
        // "AB" gives 10 * 16 + 11 = 171.
        address->bytes[group] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// Checks only length and colon count; colon positions and digits are left to ParseAddress.
bool IsWrittenAddress(const WideString& name) {
    if (name.CharCount() != 17) {
        return false;
    }
    int colons = 0;
    for (int32_t i = 0; i < name.CharCount(); ++i) {
        colons += name.Data()[i] == u':' ? 1 : 0;
    }
    return colons == 5;
}

bool NameMatches(const std::string& utf8, const WideString& name) {
    WideString candidate;
    candidate.AssignUtf8(utf8.c_str(), static_cast<int32_t>(utf8.size()));
    return EqualsIgnoreCase(candidate, name.Data() != nullptr ? name.Data() : u"");
}

}  // namespace

bool LookupBluetoothAddress(const WideString& name, Platform::BluetoothAddress* address) {
    *address = Platform::BluetoothAddress();
    if (IsWrittenAddress(name)) {
        // Parsed into a local so that a failure halfway leaves *address zeroed.
        Platform::BluetoothAddress parsed;
        if (!ParseAddress(name.Data(), &parsed)) {
            return false;
        }
        *address = parsed;
        return true;
    }

    std::vector<Platform::BluetoothDevice> devices;
    int error = 0;
    switch (Platform::ListKnownBluetoothDevices(&devices, &error)) {
        case Platform::BluetoothListing::Listed:
            break;
        case Platform::BluetoothListing::Unavailable:
            return false;
        case Platform::BluetoothListing::Failed:
            QUIBS_LOG(LogLevel::Error, u"=CRITICAL= | WSALookupServiceNext() failed with error code %d", error);
            return false;
    }
    for (const Platform::BluetoothDevice& device : devices) {
        // A device that carries a name: its own name, or the name the user gave it.
        if (!device.hasName && device.alias.empty()) {
            continue;
        }
        if ((device.hasName && NameMatches(device.name, name)) || NameMatches(device.alias, name)) {
            const WideString text = WideString().AssignUtf8(device.address.c_str());
            // A match whose address does not convert is passed over, and the search goes on with
            // the next device.
            if (IsWrittenAddress(text) && ParseAddress(text.Data(), address)) {
                return true;
            }
            *address = Platform::BluetoothAddress();
        }
    }
    return false;
}

}  // namespace Quibs::Network
