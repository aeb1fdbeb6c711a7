#pragma once
// The network device that holds an IPv4 address: the program checks an address with it before
// it starts the helper, and the helper opens that device.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::capture_channel {

// What one read of an address dump told: the index of the device holding the address (0 while
// none), whether the dump ended, and the kernel's error if it reported one.
struct TAddressDumpRead {
    unsigned Index = 0;
    bool Done = false;
    bool Interrupted = false;  // the list changed during the dump: what it left out may hold it
    int Error = 0;
};

// Reads the messages of one answer of the dump numbered `seq`; every length is checked.
inline TAddressDumpRead ScanAddressDump(const void* data, size_t size, uint32_t seq, in_addr addr) {
    TAddressDumpRead read;
    int left = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (auto* h = static_cast<const nlmsghdr*>(data); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != seq) continue;
        if (h->nlmsg_flags & NLM_F_DUMP_INTR) read.Interrupted = true;
        if (h->nlmsg_type == NLMSG_DONE) {
            read.Done = true;
            break;
        }
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            read.Error = h->nlmsg_len >= NLMSG_LENGTH(sizeof *e) && e->error < 0 ? -e->error : EPROTO;
            break;
        }
        if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) continue;
        const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        if (a->ifa_family != AF_INET) continue;
        // IFA_ADDRESS is the peer's on a point-to-point link; IFA_LOCAL, when there, is ours.
        const void* local = nullptr;
        const void* address = nullptr;
        int attrLeft = static_cast<int>(IFA_PAYLOAD(h));
        for (auto* r = IFA_RTA(a); RTA_OK(r, attrLeft); r = RTA_NEXT(r, attrLeft)) {
            if (RTA_PAYLOAD(r) != sizeof(in_addr)) continue;
            if (r->rta_type == IFA_LOCAL) local = RTA_DATA(r);
            if (r->rta_type == IFA_ADDRESS) address = RTA_DATA(r);
        }
        const void* held = local ? local : address;
        if (held && std::memcmp(held, &addr, sizeof addr) == 0) {
            read.Index = a->ifa_index;
            break;
        }
    }
    return read;
}

// The name of the device the kernel holds the address on, empty when no device holds it;
// nothing when the kernel's list of addresses cannot be read (errno says why). The device comes
// from the kernel's record of the address, its interface index, and not from its label, which
// getifaddrs reports instead: an alias carries one such as "eth0:1", and an administrator may
// give an address any label, another device's name too.
inline std::optional<std::string> DeviceHolding(in_addr addr) {
    // The kernel fills a dump's read up to 32 KiB; a longer one would be cut, and is refused.
    std::vector<char> buf(32768);
    struct TSocket {
        int Fd;
        ~TSocket() {
            if (Fd >= 0) close(Fd);
        }
    } sock{socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (sock.Fd < 0) return std::nullopt;
    auto fail = [](int code) -> std::optional<std::string> {
        errno = code;
        return std::nullopt;
    };
    // The kernel answers at once; the bounds only keep a read from waiting for good.
    const timeval readLimit{1, 0};
    setsockopt(sock.Fd, SOL_SOCKET, SO_RCVTIMEO, &readLimit, sizeof readLimit);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);

    unsigned index = 0;
    // A dump that the kernel marks interrupted is asked for again, under a new number.
    bool again = true;
    for (uint32_t seq = 1; again && index == 0; ++seq) {
        again = false;
        struct {
            nlmsghdr Header;
            ifaddrmsg Body;
        } request{};
        request.Header.nlmsg_len = NLMSG_LENGTH(sizeof request.Body);
        request.Header.nlmsg_type = RTM_GETADDR;
        request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.Header.nlmsg_seq = seq;
        request.Body.ifa_family = AF_INET;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(sock.Fd, &request, request.Header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                   sizeof kernel) != static_cast<ssize_t>(request.Header.nlmsg_len))
            return fail(errno);
        for (bool done = false; !done && index == 0;) {
            if (std::chrono::steady_clock::now() >= deadline) return fail(ETIMEDOUT);
            sockaddr_nl from{};
            iovec iov{buf.data(), buf.size()};
            msghdr m{};
            m.msg_name = &from;
            m.msg_namelen = sizeof from;
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            const ssize_t n = recvmsg(sock.Fd, &m, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno == EAGAIN ? ETIMEDOUT : errno);
            if (m.msg_flags & MSG_TRUNC) return fail(EMSGSIZE);
            if (from.nl_pid != 0) continue;  // only the kernel's answer counts
            const TAddressDumpRead read = ScanAddressDump(buf.data(), static_cast<size_t>(n), seq, addr);
            if (read.Error != 0) return fail(read.Error);
            again = again || read.Interrupted;
            index = read.Index;
            done = read.Done;
        }
    }
    char name[IF_NAMESIZE] = "";
    if (index != 0 && if_indextoname(index, name)) return std::string(name);
    // A device that went away since is one that holds nothing.
    if (index == 0 || errno == ENXIO || errno == ENODEV) return std::string();
    return std::nullopt;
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

}  // namespace tarnwick::capture_channel
