#include "capture/packet_source.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "text/cp1251.h"
#include "capture/link_layer.h"

namespace tarnwick {

namespace {

// Room for the largest IPv4 datagram behind the longest link-layer header we strip.
constexpr int kSnapLen = kMaxDatagram + 64;
// Several MiB, so a burst of large segments on loopback is not dropped while we work.
constexpr int kBufferBytes = 8 << 20;
// A failed receive is passed over; this pause keeps a broken capture from spinning.
constexpr int kFailPauseMs = 100;

// The link types whose header StripLinkLayer takes off; a capture of any other would see nothing.
bool LinkTypeSupported(int dlt) {
    return dlt == DLT_EN10MB || dlt == DLT_LINUX_SLL || dlt == DLT_LINUX_SLL2 || dlt == DLT_RAW ||
           dlt == DLT_IPV4;
}

std::string ErrnoText(int code) {
    char buf[256];
    return strerror_r(code, buf, sizeof buf);  // the GNU form returns the text
}

}  // namespace

std::string LogMessage(std::string_view utf8) {
    while (!utf8.empty() && (static_cast<unsigned char>(utf8.back()) <= 32 || utf8.back() == '.'))
        utf8.remove_suffix(1);
    return Utf8ToCp1251(utf8);
}

std::string InterfaceOfAddress(const std::string& dottedAddr) {
    in_addr want{};
    if (inet_pton(AF_INET, dottedAddr.c_str(), &want) != 1) {
        errno = EADDRNOTAVAIL;
        return {};
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string name;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == want.s_addr) {
            name = a->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    if (name.empty()) errno = EADDRNOTAVAIL;
    return name;
}

TPacketSource::TPacketSource() {
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TPacketSource::~TPacketSource() {
    Close();
    close(FWakeFd);
}

bool TPacketSource::Startup() {
    char err[PCAP_ERRBUF_SIZE] = "";
    if (pcap_init(PCAP_CHAR_ENC_UTF_8, err) != 0) {
        FError = LogMessage(err);
        return false;
    }
    return true;
}

int TPacketSource::Open(const std::string& dottedAddr) {
    const std::string device = InterfaceOfAddress(dottedAddr);
    if (device.empty()) {
        const int code = errno ? errno : EADDRNOTAVAIL;
        FError = LogMessage(ErrnoText(code));
        return code;
    }

    char err[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcap_create(device.c_str(), err);
    if (!p) {
        FError = LogMessage(err);
        return PCAP_ERROR;
    }
    pcap_set_snaplen(p, kSnapLen);
    pcap_set_promisc(p, 0);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, kBufferBytes);

    int rc = pcap_activate(p);
    if (rc < 0) {
        const char* text = pcap_geterr(p);
        FError = LogMessage(text && *text ? text : pcap_statustostr(rc));
        pcap_close(p);
        return rc;
    }

    const int dlt = pcap_datalink(p);
    if (!LinkTypeSupported(dlt)) {
        const char* name = pcap_datalink_val_to_name(dlt);
        FError = LogMessage("unsupported link-layer type " + std::string(name ? name : std::to_string(dlt)));
        pcap_close(p);
        return PCAP_ERROR;
    }

    // Only IPv4 TCP is of use; letting the kernel drop the rest saves copies. Without the
    // filter the capture still works, so a refusal is not an error.
    bpf_program prog{};
    if (pcap_compile(p, &prog, "ip and tcp", 1, PCAP_NETMASK_UNKNOWN) == 0) {
        pcap_setfilter(p, &prog);
        pcap_freecode(&prog);
    }

    if (pcap_setnonblock(p, 1, err) != 0) {
        FError = LogMessage(err);
        pcap_close(p);
        return PCAP_ERROR;
    }
    const int fd = pcap_get_selectable_fd(p);
    if (fd < 0) {
        FError = LogMessage("the capture offers no descriptor to wait on");
        pcap_close(p);
        return PCAP_ERROR;
    }

    FPcap = p;
    FPcapFd = fd;
    FLinkType = dlt;
    return 0;
}

bool TPacketSource::BothDirections() {
    if (pcap_setdirection(FPcap, PCAP_D_INOUT) != 0) {
        FError = LogMessage(pcap_geterr(FPcap));
        return false;
    }
    return true;
}

int TPacketSource::Receive(uint8_t* buf) {
    if (!FPcap) return -1;
    pcap_pkthdr* hdr = nullptr;
    const u_char* frame = nullptr;
    const int rc = pcap_next_ex(FPcap, &hdr, &frame);
    if (rc == 1) {
        const std::span<const uint8_t> whole(frame, hdr->caplen);
        auto ip = StripLinkLayer(FLinkType, whole);
        // With offloads a frame can exceed the largest datagram; its head is still of use.
        if (!ip && whole.size() > kMaxDatagram) ip = StripLinkLayer(FLinkType, whole.first(kMaxDatagram));
        if (!ip) return 0;
        const size_t n = std::min(ip->size(), kMaxDatagram);
        std::memcpy(buf, ip->data(), n);
        return static_cast<int>(n);
    }

    pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {FPcapFd, POLLIN, 0}};
    if (rc == 0) {
        // Nothing waiting: sleep until a frame arrives or a stop wakes us.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) poll(fds, 1, kFailPauseMs);
        return fds[0].revents ? -1 : 0;
    }
    poll(fds, 1, kFailPauseMs);
    return -1;
}

void TPacketSource::Wake() {
    const uint64_t one = 1;
    // Only fails when the counter would overflow, and then it is readable anyway.
    [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
}

void TPacketSource::Close() { CloseDetached(Detach()); }

pcap_t* TPacketSource::Detach() {
    FPcapFd = -1;
    return std::exchange(FPcap, nullptr);
}

void TPacketSource::CloseDetached(pcap_t* capture) {
    if (capture) pcap_close(capture);
}

}  // namespace tarnwick
