#pragma once
// The interface that holds an IPv4 address: the program checks an address with it before it
// starts the helper, and the helper opens that interface.

#include <ifaddrs.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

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

// True for a name that libpcap opens as a source of its own instead of the network device of
// that name: "any" (every interface) and its D-Bus, Bluetooth, netfilter and USB capture. A
// network device may well carry such a name; libpcap would still take the other source.
inline bool IsPseudoDeviceName(std::string_view name) {
    if (name == "any") return true;
    for (std::string_view prefix : {"usbmon", "bluetooth", "nflog", "nfqueue", "dbus"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// True when the name is a network device of this namespace that a capture opens as such: not an
// address label ("eth0:1", which libpcap would refuse or read as its device) and not a
// pseudo-device name. getifaddrs lists every device, and devices only, with a packet address.
inline bool IsCaptureDevice(const std::string& name) {
    if (name.empty() || name.find_first_of(":/") != std::string::npos || IsPseudoDeviceName(name)) return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next)
        found = a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET && name == a->ifa_name;
    freeifaddrs(list);
    return found;
}

}  // namespace tarnwick::capture_channel
