#pragma once
// The machine's network interfaces and their IPv4 addresses from getifaddrs.

#include <vector>

#include "bot/ports.h"

namespace tarnwick {

class TLinuxInterfaces : public IInterfaceSource {
public:
    // One entry per IPv4 address, interfaces by their index (the kernel's order), each
    // interface's addresses in the order the kernel lists them; an interface without an
    // IPv4 address gives one entry with the address "0.0.0.0".
    std::vector<TInterfaceEntry> Interfaces() override;
};

}  // namespace tarnwick
