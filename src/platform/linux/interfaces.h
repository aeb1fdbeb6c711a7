#pragma once
// The machine's IPv4 addresses from getifaddrs.

#include <vector>

#include "bot/ports.h"

namespace tarnwick {

class TLinuxInterfaces : public IInterfaceSource {
public:
    // One entry per IPv4 address, interfaces by their index (the kernel's order), each
    // interface's addresses in the order the kernel lists them.
    std::vector<TInterfaceEntry> Interfaces() override;
};

}  // namespace tarnwick
