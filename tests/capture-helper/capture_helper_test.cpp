// The capture helper's own rules: which devices it captures and which kernel programs it
// attaches.

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "capture-helper/interface_lookup.h"
#include "capture-helper/kernel_filter.h"

namespace tarnwick::test {
namespace {

// A device may carry any of the names that libpcap takes for a source of its own; the helper
// refuses to open those, and only those.
TEST(CaptureHelperDevice, NamesLibpcapKeepsForItsOwnSourcesAreKnown) {
    const struct {
        const char* name;
        bool pseudo;
    } cases[] = {
        {"lo", false},
        {"eth0", false},
        {"anything", false},
        {"", false},
        {"any", true},
        {"usbmon", true},
        {"usbmon1", true},
        {"bluetooth0", true},
        {"bluetooth-monitor", true},
        {"nflog", true},
        {"nfqueue", true},
        {"dbus-system", true},
        {"dbus-session", true},
        {"dbus://unix:path=/run/x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_channel::IsPseudoDeviceName(c.name), c.pseudo) << c.name;
}

// The kernel's own list of addresses names the device of each: loopback holds 127.0.0.1, and
// an address of the documentation range is held by none.
TEST(CaptureHelperDevice, TheDeviceOfAnAddressComesFromTheKernel) {
    const struct {
        const char* addr;
        const char* device;
    } cases[] = {
        {"127.0.0.1", "lo"},
        {"192.0.2.77", ""},
    };
    for (const auto& c : cases) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, c.addr, &a), 1);
        EXPECT_EQ(capture_channel::DeviceHolding(a), std::optional<std::string>(c.device)) << c.addr;
    }
}

// A capture whose filter stays in user space would have the kernel hand the helper every
// datagram: no program comes back for it, nor for an expression that does not compile.
TEST(CaptureHelperFilter, WithoutAKernelProgramThereIsNothingToAttach) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    ASSERT_NE(dead, nullptr);
    for (const char* expression : {"ip and tcp", "ip and tcp and src host 127.0.0.2", "ip and tcp and src host"})
        EXPECT_TRUE(capture_channel::KernelProgram(dead, expression).empty()) << expression;
    pcap_close(dead);
}

}  // namespace
}  // namespace tarnwick::test
