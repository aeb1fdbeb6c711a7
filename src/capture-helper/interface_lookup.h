#pragma once
// The interface that holds an IPv4 address: the program checks an address with it before it
// starts the helper, and the helper opens that interface.

#include <ifaddrs.h>
#include <netinet/in.h>

#include <optional>
#include <string>

namespace tarnwick::capture_channel {

// The interface's name, empty when no interface holds the address; nothing when the list of
// interfaces cannot be read (errno says why).
inline std::optional<std::string> InterfaceHolding(in_addr addr) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::string name;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == addr.s_addr) {
            name = a->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return name;
}

}  // namespace tarnwick::capture_channel
