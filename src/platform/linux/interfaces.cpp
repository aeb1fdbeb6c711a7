#include "platform/linux/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <memory>

namespace tarnwick {

namespace {
// What GetAdaptersInfo reports as the address of an adapter that has none.
constexpr const char* kNoAddress = "0.0.0.0";
}  // namespace

std::vector<TInterfaceEntry> TLinuxInterfaces::Interfaces() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
    struct Interface {
        std::string name;
        std::vector<TInterfaceEntry> entries;
    };
    // By the kernel's index, so the entries of one interface stay together and the order is
    // fixed from run to run (getifaddrs lists links first, then addresses by family).
    std::map<unsigned, Interface> byIndex;
    for (ifaddrs* a = list.get(); a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        if (a->ifa_addr->sa_family == AF_PACKET) {
            // Every link, with an address or not, up or down.
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            Interface& i = byIndex[static_cast<unsigned>(ll->sll_ifindex)];
            if (i.name.empty()) i.name = a->ifa_name;
        } else if (a->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
            // An address's label ("eth0:1") names it; the index is its link's.
            Interface& i = byIndex[if_nametoindex(a->ifa_name)];
            i.entries.push_back({a->ifa_name, text});
        }
    }
    std::vector<TInterfaceEntry> result;
    for (auto& [index, i] : byIndex) {
        if (i.entries.empty() && !i.name.empty()) i.entries.push_back({i.name, kNoAddress});
        for (auto& e : i.entries) result.push_back(std::move(e));
    }
    return result;
}

}  // namespace tarnwick
