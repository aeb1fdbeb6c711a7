// The capture helper's own rules: which devices it captures and which kernel programs it
// attaches.

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <optional>
#include <string>
#include <vector>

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

// One answer of an address dump, message by message, as the kernel lays it out.
class TDumpAnswer {
public:
    TDumpAnswer& Address(uint32_t seq, const char* local, unsigned index, uint16_t flags = NLM_F_MULTI) {
        const size_t start = Buf.size();
        Buf.resize(start + NLMSG_SPACE(sizeof(ifaddrmsg)) + RTA_SPACE(sizeof(in_addr)));
        auto* h = reinterpret_cast<nlmsghdr*>(Buf.data() + start);
        h->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg)) + RTA_LENGTH(sizeof(in_addr));
        h->nlmsg_type = RTM_NEWADDR;
        h->nlmsg_flags = flags;
        h->nlmsg_seq = seq;
        auto* a = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
        a->ifa_family = AF_INET;
        a->ifa_index = index;
        rtattr* r = IFA_RTA(a);
        r->rta_type = IFA_LOCAL;
        r->rta_len = RTA_LENGTH(sizeof(in_addr));
        EXPECT_EQ(inet_pton(AF_INET, local, RTA_DATA(r)), 1);
        return *this;
    }
    TDumpAnswer& Done(uint32_t seq, uint16_t flags = NLM_F_MULTI) {
        const size_t start = Buf.size();
        Buf.resize(start + NLMSG_SPACE(sizeof(int)));
        auto* h = reinterpret_cast<nlmsghdr*>(Buf.data() + start);
        h->nlmsg_len = NLMSG_LENGTH(sizeof(int));
        h->nlmsg_type = NLMSG_DONE;
        h->nlmsg_flags = flags;
        h->nlmsg_seq = seq;
        return *this;
    }
    capture_channel::TAddressDumpRead Scan(uint32_t seq, const char* wanted) const {
        in_addr a{};
        EXPECT_EQ(inet_pton(AF_INET, wanted, &a), 1);
        return capture_channel::ScanAddressDump(Buf.data(), Buf.size(), seq, a);
    }

private:
    std::vector<char> Buf;
};

// A dump the kernel marks interrupted (the list changed while it was read) may have left the
// address out: it is told apart from one that ended without it, so that it is asked again.
TEST(CaptureHelperDevice, AnInterruptedDumpIsToldApartFromAnAnswer) {
    constexpr uint16_t kIntr = NLM_F_MULTI | NLM_F_DUMP_INTR;
    const struct {
        const char* what;
        TDumpAnswer answer;
        unsigned index;
        bool done, interrupted;
    } cases[] = {
        {"held", TDumpAnswer().Address(1, "10.0.0.1", 3).Address(1, "10.0.0.2", 4).Done(1), 4, false, false},
        {"held by none", TDumpAnswer().Address(1, "10.0.0.1", 3).Done(1), 0, true, false},
        {"interrupted at its end", TDumpAnswer().Address(1, "10.0.0.1", 3).Done(1, kIntr), 0, true, true},
        {"interrupted on the way", TDumpAnswer().Address(1, "10.0.0.1", 3, kIntr).Done(1), 0, true, true},
        {"an earlier dump's answer", TDumpAnswer().Address(0, "10.0.0.2", 5, kIntr).Done(0), 0, false, false},
    };
    for (const auto& c : cases) {
        const capture_channel::TAddressDumpRead read = c.answer.Scan(1, "10.0.0.2");
        EXPECT_EQ(read.Index, c.index) << c.what;
        EXPECT_EQ(read.Done, c.done) << c.what;
        EXPECT_EQ(read.Interrupted, c.interrupted) << c.what;
        EXPECT_EQ(read.Error, 0) << c.what;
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
