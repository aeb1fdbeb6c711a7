#include <gtest/gtest.h>

#include <set>

#include "platform/linux/interfaces.h"

namespace tarnwick {
namespace {

TEST(LinuxInterfaces, ListsEachIPv4AddressGroupedByInterfaceInAFixedOrder) {
    TLinuxInterfaces source;
    std::vector<TInterfaceEntry> first = source.Interfaces();
    bool loopback = false;
    for (const TInterfaceEntry& e : first) {
        EXPECT_FALSE(e.Name.empty());
        EXPECT_EQ(e.Address.find(':'), std::string::npos) << e.Address;  // IPv4 only
        if (e.Name == "lo" && e.Address == "127.0.0.1") loopback = true;
    }
    EXPECT_TRUE(loopback);
    // An interface's entries stand together.
    std::set<std::string> done;
    for (size_t i = 0; i < first.size(); ++i) {
        if (i > 0 && first[i].Name != first[i - 1].Name) done.insert(first[i - 1].Name);
        EXPECT_EQ(done.count(first[i].Name), 0u) << first[i].Name;
    }
    std::vector<TInterfaceEntry> second = source.Interfaces();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].Name, first[i].Name);
        EXPECT_EQ(second[i].Address, first[i].Address);
    }
}

}  // namespace
}  // namespace tarnwick
