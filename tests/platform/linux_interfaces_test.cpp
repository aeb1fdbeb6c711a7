#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/linux/interfaces.h"
#include "text/in_child.h"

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

// In a network namespace of its own, a child process builds interfaces with no address,
// one address and two, and writes what the source lists, one "name address" line each.
std::string ListInFreshNamespace(const char* setup, std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "a network namespace needs root";
        return {};
    }
    if (std::system("command -v ip >/dev/null 2>&1") != 0) {
        whyNot = "needs ip (iproute2)";
        return {};
    }
    std::string listed;
    const int code = test::InChild(
        [&](std::string& out) {
            if (unshare(CLONE_NEWNET) != 0) return 2;
            if (std::system(setup) != 0) return 3;
            for (const TInterfaceEntry& e : TLinuxInterfaces().Interfaces()) out += e.Name + " " + e.Address + "\n";
            return 0;
        },
        listed, 60);
    if (code != 0) {
        whyNot = "the namespace could not be set up (status " + std::to_string(code) + ")";
        return {};
    }
    return listed;
}

// An adapter without an IPv4 address still gives its entry, with the address text that
// GetAdaptersInfo reports for one: "0.0.0.0". Down or up, loopback included.
TEST(LinuxInterfaces, EveryInterfaceGivesAnEntryAlsoWithoutAnAddress) {
    std::string whyNot;
    const std::string listed = ListInFreshNamespace(
        "ip link add twa0 index 3 type veth peer name twb0 index 2 && ip link set twa0 up && "
        "ip addr add 10.77.0.1/24 dev twa0 && ip addr add 10.77.0.2/24 dev twa0",
        whyNot);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    // In a new namespace loopback is down and holds no address; the order is the kernel's index.
    EXPECT_EQ(listed,
              "lo 0.0.0.0\n"
              "twb0 0.0.0.0\n"
              "twa0 10.77.0.1\n"
              "twa0 10.77.0.2\n");
}

}  // namespace
}  // namespace tarnwick
