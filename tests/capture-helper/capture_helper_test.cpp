// The capture helper's own rules: which devices it captures and which kernel programs it
// attaches.

#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include "capture-helper/interface_lookup.h"
#include "capture-helper/kernel_filter.h"

namespace tarnwick::test {
namespace {

// The helper captures a network device of its own name and nothing else: not an address
// label, not a name that libpcap takes for a source of its own, not a device that is missing.
TEST(CaptureHelperDevice, OnlyANetworkDeviceOfItsOwnIsCaptured) {
    const struct {
        const char* name;
        bool captured;
    } cases[] = {
        {"lo", true},
        {"lo:1", false},
        {"lo:", false},
        {"any", false},
        {"usbmon", false},
        {"usbmon1", false},
        {"bluetooth0", false},
        {"bluetooth-monitor", false},
        {"nflog", false},
        {"nflog:5", false},
        {"nfqueue", false},
        {"dbus-system", false},
        {"dbus-session", false},
        {"dbus://unix:path=/run/x", false},
        {"", false},
        {"no-such-device-tw", false},
        {"lo/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_channel::IsCaptureDevice(c.name), c.captured) << c.name;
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
