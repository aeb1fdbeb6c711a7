#include "platform/linux/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace tarnwick {

std::vector<TInterfaceEntry> TLinuxInterfaces::Interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    struct Found {
        unsigned index;
        size_t order;
        TInterfaceEntry entry;
    };
    std::vector<Found> found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        found.push_back({if_nametoindex(a->ifa_name), found.size(), {a->ifa_name, text}});
    }
    freeifaddrs(list);
    // getifaddrs lists addresses grouped by family; order by the interface's index so the
    // entries of one interface stay together and the order is fixed from run to run.
    std::stable_sort(found.begin(), found.end(), [](const Found& l, const Found& r) { return l.index < r.index; });
    std::vector<TInterfaceEntry> result;
    for (auto& f : found) result.push_back(std::move(f.entry));
    return result;
}

}  // namespace tarnwick
