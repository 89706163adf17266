#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

// Everything comes from the kernel's routing netlink (rtnetlink), in three dumps: the links, the
// IPv4 addresses and the IPv4 routes. getifaddrs would give the links and addresses but not the
// address flags, and the lease lifetime is what tells a DHCP address from a static one.

namespace Quibs::Platform {

namespace {

// The kernel's "forever" lifetime.
constexpr uint32_t kInfiniteLifetime = 0xFFFFFFFFu;

// Restarts of a whole listing when the kernel reports that a dump was interrupted by a change.
constexpr int kListAttempts = 3;

std::string DottedIPv4(const void* networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, networkOrder, text, sizeof(text)) == nullptr) {
        return "0.0.0.0";
    }
    return text;
}

std::string DottedMask(unsigned prefixLength) {
    const uint32_t mask = prefixLength == 0 ? 0 : (prefixLength >= 32 ? 0xFFFFFFFFu : ~0u << (32 - prefixLength));
    const uint32_t networkOrder = htonl(mask);
    return DottedIPv4(&networkOrder);
}

// Zero-terminated text of an attribute, bounded by its length.
std::string AttributeText(const rtattr* attribute) {
    const char* text = static_cast<const char*>(RTA_DATA(attribute));
    const size_t size = RTA_PAYLOAD(attribute);
    return std::string(text, strnlen(text, size));
}

bool AttributeU32(const rtattr* attribute, uint32_t* value) {
    if (RTA_PAYLOAD(attribute) < sizeof(uint32_t)) {
        return false;
    }
    std::memcpy(value, RTA_DATA(attribute), sizeof(uint32_t));
    return true;
}

// One netlink socket for one listing; closed with the object.
class RouteNetlink {
public:
    RouteNetlink() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        openError_ = fd_ >= 0 ? 0 : (errno != 0 ? errno : EIO);
    }
    ~RouteNetlink() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RouteNetlink(const RouteNetlink&) = delete;
    RouteNetlink& operator=(const RouteNetlink&) = delete;

    // 0, or the errno of a failed socket.
    int OpenError() const { return openError_; }

    // Asks for a dump of `type` for address family `family` and hands every answer message to
    // visit. Returns 0 or an error code; sets *interrupted when the kernel flagged the dump as
    // inconsistent because the tables changed while it ran.
    int Dump(uint16_t type, unsigned char family, const std::function<void(const nlmsghdr*)>& visit,
             bool* interrupted) {
        struct {
            nlmsghdr header;
            rtgenmsg body;
        } request;
        std::memset(&request, 0, sizeof(request));
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = ++sequence_;
        request.body.rtgen_family = family;

        sockaddr_nl kernel;
        std::memset(&kernel, 0, sizeof(kernel));
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) <
            0) {
            return errno;
        }

        // Large enough for one batch of a dump (the kernel fills at most about a page or 32 KiB).
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            sockaddr_nl from;
            socklen_t fromLength = sizeof(from);
            const ssize_t received =
                ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            if (from.nl_pid != 0) {
                continue;  // not from the kernel
            }
            size_t remaining = static_cast<size_t>(received);
            for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
                 NLMSG_OK(message, remaining); message = NLMSG_NEXT(message, remaining)) {
                if (message->nlmsg_seq != sequence_) {
                    continue;
                }
                if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
                    *interrupted = true;
                }
                if (message->nlmsg_type == NLMSG_DONE) {
                    return 0;
                }
                if (message->nlmsg_type == NLMSG_ERROR) {
                    const nlmsgerr* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        return EIO;
                    }
                    return error->error == 0 ? 0 : -error->error;
                }
                visit(message);
            }
        }
    }

private:
    int fd_;
    int openError_ = 0;
    uint32_t sequence_ = 0;
};

struct AddressInfo {
    std::string address;
    std::string mask;
    bool dhcp = false;
    bool secondary = false;
};

struct GatewayInfo {
    std::string gateway;
    uint32_t priority = 0;
};

void VisitLink(const nlmsghdr* message, std::map<uint32_t, NetAdapter>* adapters) {
    if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return;
    }
    const ifinfomsg* link = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    if ((link->ifi_flags & IFF_LOOPBACK) != 0 || link->ifi_index <= 0) {
        return;
    }
    NetAdapter adapter;
    adapter.index = static_cast<uint32_t>(link->ifi_index);
    adapter.up = (link->ifi_flags & IFF_UP) != 0 && (link->ifi_flags & IFF_RUNNING) != 0;
    std::string alias;
    std::string kind;
    int length = static_cast<int>(IFLA_PAYLOAD(message));
    for (const rtattr* attribute = IFLA_RTA(link); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFLA_IFNAME) {
            adapter.name = AttributeText(attribute);
        } else if (attribute->rta_type == IFLA_IFALIAS) {
            alias = AttributeText(attribute);
        } else if (attribute->rta_type == IFLA_LINKINFO) {
            int nestedLength = static_cast<int>(RTA_PAYLOAD(attribute));
            for (const rtattr* nested = static_cast<const rtattr*>(RTA_DATA(attribute)); RTA_OK(nested, nestedLength);
                 nested = RTA_NEXT(nested, nestedLength)) {
                if (nested->rta_type == IFLA_INFO_KIND) {
                    kind = AttributeText(nested);
                }
            }
        }
    }
    adapter.description = !alias.empty() ? alias : (!kind.empty() ? kind : adapter.name);
    (*adapters)[adapter.index] = std::move(adapter);
}

void VisitAddress(const nlmsghdr* message, std::map<uint32_t, AddressInfo>* addresses) {
    if (message->nlmsg_type != RTM_NEWADDR || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
        return;
    }
    const ifaddrmsg* entry = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    if (entry->ifa_family != AF_INET) {
        return;
    }
    uint32_t flags = entry->ifa_flags;
    const rtattr* local = nullptr;
    const rtattr* address = nullptr;
    bool finiteLifetime = false;
    int length = static_cast<int>(IFA_PAYLOAD(message));
    for (const rtattr* attribute = IFA_RTA(entry); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFA_LOCAL) {
            local = attribute;
        } else if (attribute->rta_type == IFA_ADDRESS) {
            address = attribute;
        } else if (attribute->rta_type == IFA_FLAGS) {
            AttributeU32(attribute, &flags);  // the full 32-bit flags, when the kernel sends them
        } else if (attribute->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(attribute) >= sizeof(ifa_cacheinfo)) {
            ifa_cacheinfo lifetimes;
            std::memcpy(&lifetimes, RTA_DATA(attribute), sizeof(lifetimes));
            finiteLifetime = lifetimes.ifa_valid != kInfiniteLifetime;
        }
    }
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer on point-to-point links.
    const rtattr* own = local != nullptr ? local : address;
    if (own == nullptr || RTA_PAYLOAD(own) < sizeof(in_addr)) {
        return;
    }
    AddressInfo info;
    info.address = DottedIPv4(RTA_DATA(own));
    info.mask = DottedMask(entry->ifa_prefixlen);
    info.dhcp = (flags & IFA_F_PERMANENT) == 0 || finiteLifetime;
    info.secondary = (flags & IFA_F_SECONDARY) != 0;

    // The first address of an interface, preferring a primary one over a secondary one.
    const uint32_t index = entry->ifa_index;
    auto found = addresses->find(index);
    if (found == addresses->end()) {
        addresses->emplace(index, std::move(info));
    } else if (found->second.secondary && !info.secondary) {
        found->second = std::move(info);
    }
}

void VisitRoute(const nlmsghdr* message, std::map<uint32_t, GatewayInfo>* gateways) {
    if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return;
    }
    const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    // Default routes only: IPv4, no destination bits, ordinary unicast.
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) {
        return;
    }
    uint32_t table = route->rtm_table;
    uint32_t outInterface = 0;
    uint32_t priority = 0;
    const rtattr* gateway = nullptr;
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE) {
            AttributeU32(attribute, &table);
        } else if (attribute->rta_type == RTA_OIF) {
            AttributeU32(attribute, &outInterface);
        } else if (attribute->rta_type == RTA_PRIORITY) {
            AttributeU32(attribute, &priority);
        } else if (attribute->rta_type == RTA_GATEWAY) {
            gateway = attribute;
        }
    }
    if (table != RT_TABLE_MAIN || gateway == nullptr || RTA_PAYLOAD(gateway) < sizeof(in_addr) || outInterface == 0) {
        return;
    }
    // Of several default routes through one interface, the preferred one (lowest metric).
    GatewayInfo info{DottedIPv4(RTA_DATA(gateway)), priority};
    auto found = gateways->find(outInterface);
    if (found == gateways->end()) {
        gateways->emplace(outInterface, std::move(info));
    } else if (priority < found->second.priority) {
        found->second = std::move(info);
    }
}

// One attempt at the listing. *interrupted is set when a dump saw the tables change under it.
int ListOnce(std::vector<NetAdapter>* adapters, bool* interrupted) {
    RouteNetlink netlink;
    if (const int error = netlink.OpenError(); error != 0) {
        return error;
    }
    std::map<uint32_t, NetAdapter> links;
    std::map<uint32_t, AddressInfo> addresses;
    std::map<uint32_t, GatewayInfo> gateways;
    int error = netlink.Dump(
        RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr* m) { VisitLink(m, &links); }, interrupted);
    if (error == 0) {
        error = netlink.Dump(
            RTM_GETADDR, AF_INET, [&](const nlmsghdr* m) { VisitAddress(m, &addresses); }, interrupted);
    }
    if (error == 0) {
        error = netlink.Dump(
            RTM_GETROUTE, AF_INET, [&](const nlmsghdr* m) { VisitRoute(m, &gateways); }, interrupted);
    }
    if (error != 0) {
        return error;
    }
    // The preferred default route: the lowest metric of all; of equal ones, the lowest index.
    uint32_t preferred = 0;
    for (const auto& [index, gateway] : gateways) {
        if (links.count(index) != 0 && (preferred == 0 || gateway.priority < gateways.at(preferred).priority)) {
            preferred = index;
        }
    }
    // std::map walks in ascending index order.
    for (auto& [index, adapter] : links) {
        adapter.label = adapter.name;
        adapter.defaultRoute = index == preferred;
        if (auto address = addresses.find(index); address != addresses.end()) {
            adapter.address = address->second.address;
            adapter.mask = address->second.mask;
            adapter.dhcp = address->second.dhcp;
        }
        if (auto gateway = gateways.find(index); gateway != gateways.end()) {
            adapter.gateway = gateway->second.gateway;
        }
        adapters->push_back(std::move(adapter));
    }
    return 0;
}

}  // namespace

int ListNetAdapters(std::vector<NetAdapter>* adapters) {
    adapters->clear();
    int error = 0;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        bool interrupted = false;
        error = ListOnce(adapters, &interrupted);
        if (error != 0 || !interrupted || attempt + 1 == kListAttempts) {
            break;  // a listing still interrupted after the last attempt is kept as it is
        }
        adapters->clear();  // the tables changed while they were read: read them again
    }
    if (error != 0) {
        adapters->clear();
    }
    return error;
}

}  // namespace Quibs::Platform
