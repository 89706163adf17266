#include "platform/net_adapters.h"

// winsock2.h must come before windows.h and the IP Helper headers.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "platform/win32_text.h"

// The Windows form: IP Helper's GetAdaptersInfo, which lists IPv4 adapters with their first
// address, the first gateway and the DHCP switch; GetAdaptersAddresses gives their friendly
// names and GetBestInterface the adapter of the preferred default route. The buffer is grown
// when a call asks for more (adapters can appear between two calls, so it asks again a few
// times).

namespace Quibs::Platform {

namespace {

constexpr int kListAttempts = 4;

std::string Text(const char* text, size_t capacity) {
    size_t length = 0;
    while (length < capacity && text[length] != '\0') {
        ++length;
    }
    return std::string(text, length);
}

std::string AddressText(const IP_ADDR_STRING& entry) {
    const std::string text = Text(entry.IpAddress.String, sizeof(entry.IpAddress.String));
    return text.empty() ? std::string("0.0.0.0") : text;
}

std::string MaskText(const IP_ADDR_STRING& entry) {
    const std::string text = Text(entry.IpMask.String, sizeof(entry.IpMask.String));
    return text.empty() ? std::string("0.0.0.0") : text;
}

// What GetAdaptersAddresses tells of an interface beyond GetAdaptersInfo.
struct AdapterExtras {
    std::string friendlyName;  // "Ethernet", "Wi-Fi"; empty when none
    bool up = true;            // operational status up
};

// The friendly names and operational states by interface index, from GetAdaptersAddresses;
// empty when they cannot be listed (the adapters are then labelled by their names and taken as
// up).
std::map<ULONG, AdapterExtras> Extras() {
    std::map<ULONG, AdapterExtras> names;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer(size);
    ULONG result = ERROR_BUFFER_OVERFLOW;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    for (int attempt = 0; attempt < kListAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        result = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                      &size);
        if (result == ERROR_BUFFER_OVERFLOW) {
            buffer.resize(size);
        }
    }
    if (result != NO_ERROR) {
        return names;
    }
    for (const IP_ADAPTER_ADDRESSES* entry = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         entry != nullptr; entry = entry->Next) {
        AdapterExtras& extras = names[entry->IfIndex];
        if (entry->FriendlyName != nullptr && entry->FriendlyName[0] != L'\0') {
            extras.friendlyName = Utf8FromWide(entry->FriendlyName, wcslen(entry->FriendlyName));
        }
        extras.up = entry->OperStatus == IfOperStatusUp;
    }
    return names;
}

}  // namespace

int ListNetAdapters(std::vector<NetAdapter>* adapters) {
    adapters->clear();
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<unsigned char> buffer(size);
    DWORD result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
        if (result != ERROR_BUFFER_OVERFLOW) {
            break;
        }
        buffer.resize(size);
    }
    if (result == ERROR_NO_DATA) {
        return 0;  // no adapters: an empty list, not a failure
    }
    if (result != NO_ERROR) {
        return static_cast<int>(result);
    }
    const std::map<ULONG, AdapterExtras> extras = Extras();
    // The interface that traffic to an address outside every local network would take: that of
    // the preferred default route. Nothing is sent.
    DWORD bestIndex = 0;
    const bool haveBest = GetBestInterface(htonl(0x08080808u), &bestIndex) == NO_ERROR;
    for (const IP_ADAPTER_INFO* info = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); info != nullptr;
         info = info->Next) {
        if (info->Type == MIB_IF_TYPE_LOOPBACK) {
            continue;
        }
        NetAdapter adapter;
        adapter.index = info->Index;
        adapter.name = Text(info->AdapterName, sizeof(info->AdapterName));
        adapter.description = Text(info->Description, sizeof(info->Description));
        if (adapter.description.empty()) {
            adapter.description = adapter.name;
        }
        adapter.address = AddressText(info->IpAddressList);
        adapter.mask = MaskText(info->IpAddressList);
        adapter.gateway = AddressText(info->GatewayList);
        adapter.dhcp = info->DhcpEnabled != 0;
        const auto extra = extras.find(info->Index);
        adapter.label =
            extra != extras.end() && !extra->second.friendlyName.empty() ? extra->second.friendlyName : adapter.name;
        adapter.up = extra == extras.end() || extra->second.up;
        adapter.defaultRoute = haveBest && info->Index == bestIndex;
        adapters->push_back(std::move(adapter));
    }
    std::stable_sort(adapters->begin(), adapters->end(),
                     [](const NetAdapter& a, const NetAdapter& b) { return a.index < b.index; });
    return 0;
}

}  // namespace Quibs::Platform
