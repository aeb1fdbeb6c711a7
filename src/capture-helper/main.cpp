// tarnwick-capture: the one part of Tarnwick that holds the capture right (cap_net_raw), so
// that the Qt program holds none. It opens a live capture of the interface that holds the
// address given as its only argument, gives up every capability, and then hands the captured
// frames to the program over the channel on its stdin/stdout, but only while the program has
// asked for them; in between, the kernel discards everything. It ends when the program closes
// the channel, which includes the program's end.
//
// It trusts nothing it inherits: the environment is cleared, other descriptors are closed,
// signals are reset, and the argument is checked before anything is opened. No process of the
// user who runs it may read its memory or trace it.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture-helper/interface_lookup.h"
#include "capture-helper/kernel_filter.h"
#include "capture-helper/protocol.h"

namespace {

using namespace tarnwick::capture_channel;

constexpr int kChannel = 0;
constexpr int kSnapLen = static_cast<int>(kMaxFrame);
// Several MiB, so a burst of large segments on loopback is not dropped while the program works.
constexpr int kBufferBytes = 8 << 20;
// Room in the channel for a burst of frames the program has not yet taken.
constexpr int kChannelBytes = 4 << 20;

void ResetInheritedState() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);  // fails harmlessly for KILL, STOP and the reserved ones
    clearenv();
    umask(077);
    // Everything but stdin, stdout (the channel) and stderr (for a refusal's message).
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        const long max = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) close(fd);
    }
}

[[noreturn]] void Refuse(int code, const std::string& why) {
    std::fprintf(stderr, "tarnwick-capture: %s\n", why.c_str());
    std::_Exit(code);
}

// Exactly four decimal numbers 0..255 joined by full stops: no blanks, signs, leading zeros,
// other bases or missing parts, which inet_aton would all accept.
bool ParseDottedQuad(const char* text, in_addr& out) {
    if (std::strlen(text) > 15) return false;
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
        unsigned n = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++digits, ++p) {
            if (digits == 3) return false;
            n = n * 10 + static_cast<unsigned>(*p - '0');
        }
        if (n > 255) return false;
        value = value << 8 | n;
    }
    if (*p != '\0') return false;
    out.s_addr = htonl(value);
    return true;
}

// stdin and stdout must both be the program's end of one SOCK_SEQPACKET socket pair.
bool IsChannel() {
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return false;
    len = sizeof domain;
    if (getsockopt(0, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) return false;
    struct stat in{}, out{};
    return fstat(0, &in) == 0 && fstat(1, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

void SendHello(THelloStage stage, int32_t code, int32_t linkType, const std::string& message) {
    char head[kHelloSize];
    head[0] = kHello;
    head[1] = static_cast<char>(stage);
    std::memcpy(head + 2, &code, 4);
    std::memcpy(head + 6, &linkType, 4);
    iovec iov[2] = {{head, sizeof head}, {const_cast<char*>(message.data()), message.size()}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    [[maybe_unused]] ssize_t n = sendmsg(kChannel, &m, MSG_NOSIGNAL);
}

[[noreturn]] void Fail(THelloStage stage, int32_t code, const std::string& message) {
    SendHello(stage, code, 0, message);
    std::_Exit(1);
}

// Gives up every capability for good: the open capture is all that is needed from here on.
// Installed set-user-ID by mistake, it also goes back to the user who started it.
bool DropCapabilities() {
    const gid_t gid = getgid();
    const uid_t uid = getuid();
    if (getegid() != gid && setresgid(gid, gid, gid) != 0) return false;
    if (geteuid() != uid && setresuid(uid, uid, uid) != 0) return false;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capset, &header, data) != 0) return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    __user_cap_data_struct now[2] = {};
    if (syscall(SYS_capget, &header, now) != 0) return false;
    for (const auto& d : now)
        if (d.effective || d.permitted || d.inheritable) return false;
    return true;
}

// Takes whatever the capture holds and hands none of it on.
void Drain(pcap_t* p) {
    pcap_pkthdr* hdr;
    const u_char* frame;
    for (int i = 0; i < 1 << 20 && pcap_next_ex(p, &hdr, &frame) == 1; ++i) {
    }
}

bool SendStarted(uint32_t seq) {
    char msg[5] = {kStarted};
    std::memcpy(msg + 1, &seq, 4);
    return send(kChannel, msg, sizeof msg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof msg);
}

}  // namespace

int main(int argc, char** argv) {
    // First, whatever the kernel made of this start: the user's own processes must not read the
    // capture out of its memory or trace it.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) Refuse(1, "cannot make itself not dumpable");
    ResetInheritedState();

    in_addr addr{};
    if (argc != 2 || !ParseDottedQuad(argv[1], addr))
        Refuse(kExitBadArgument, "usage: tarnwick-capture ADDRESS (the dotted IPv4 address of a local interface)");
    if (!IsChannel())
        Refuse(kExitNoChannel, "stdin and stdout must be the program's SOCK_SEQPACKET channel");
    const std::string device = InterfaceHolding(addr).value_or("");
    if (device.empty()) {
        SendHello(kOpenFailed, EADDRNOTAVAIL, 0, std::strerror(EADDRNOTAVAIL));
        Refuse(kExitBadArgument, std::string(argv[1]) + " is the address of no local interface");
    }
    if (!IsCaptureDevice(device)) {
        const std::string why = "the address is held by " + device + ", which is no network device of its own";
        SendHello(kOpenFailed, ENODEV, 0, why);
        Refuse(kExitBadArgument, why);
    }

    char err[PCAP_ERRBUF_SIZE] = "";
    if (pcap_init(PCAP_CHAR_ENC_UTF_8, err) != 0) Fail(kLibraryFailed, PCAP_ERROR, err);
    pcap_t* p = pcap_create(device.c_str(), err);
    if (!p) Fail(kOpenFailed, PCAP_ERROR, err);
    pcap_set_snaplen(p, kSnapLen);
    pcap_set_promisc(p, 0);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, kBufferBytes);
    if (const int rc = pcap_activate(p); rc < 0) {
        const char* text = pcap_geterr(p);
        Fail(kOpenFailed, rc, text && *text ? text : pcap_statustostr(rc));
    }

    // Between captures the kernel drops everything; during one it passes what AcceptExpression
    // says. A capture the kernel cannot filter is not opened: libpcap would have it hand over
    // every datagram of the interface. pcap_setfilter takes a tenth of a millisecond and more;
    // once libpcap has attached a program, one setsockopt switches to it again.
    const int fd = pcap_fileno(p);
    std::vector<bpf_insn> kernelDrop = {BPF_STMT(BPF_RET | BPF_K, 0)};
    std::vector<bpf_insn> kernelAccept = KernelProgram(p, AcceptExpression(0));
    if (kernelAccept.empty()) Fail(kOpenFailed, PCAP_ERROR, "the kernel would not take the capture's filter");
    if (!Attach(fd, kernelDrop)) Fail(kOpenFailed, PCAP_ERROR, "the kernel would not take the capture's filter");
    // The game server's program, made at the first start that names it.
    uint32_t server = 0;
    std::vector<bpf_insn> kernelServer;
    auto accept = [&](uint32_t from) {
        if (from == 0) return Attach(fd, kernelAccept);
        if (from != server) {
            server = 0;
            kernelServer = KernelProgram(p, AcceptExpression(from));
            if (kernelServer.empty()) return false;
            server = from;
        }
        return Attach(fd, kernelServer);
    };
    // The kernel may have been left passing everything: nothing reaches the program from here.
    auto noFilter = [&] {
        Attach(fd, kernelDrop);
        Refuse(kExitNoFilter, "the kernel would not take the capture's filter");
    };
    if (pcap_setnonblock(p, 1, err) != 0) Fail(kOpenFailed, PCAP_ERROR, err);
    const int pcapFd = pcap_get_selectable_fd(p);
    if (pcapFd < 0) Fail(kOpenFailed, PCAP_ERROR, "the capture offers no descriptor to wait on");
    THelloStage stage = kOpened;
    std::string warning;
    if (pcap_setdirection(p, PCAP_D_INOUT) != 0) {
        stage = kDirectionRefused;
        warning = pcap_geterr(p);
    }
    if (!DropCapabilities()) Fail(kOpenFailed, PCAP_ERROR, "cannot give up its capabilities");
    const int bytes = kChannelBytes;
    setsockopt(kChannel, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);  // the system's limit applies
    Drain(p);
    SendHello(stage, 0, pcap_datalink(p), warning);

    bool capturing = false;
    // A frame the channel had no room for: it stays in the capture's ring until it is sent.
    const u_char* pending = nullptr;
    size_t pendingLen = 0;
    const char frameKind = kFrame;
    auto sendFrame = [&](const u_char* frame, size_t len) {
        iovec iov[2] = {{const_cast<char*>(&frameKind), 1}, {const_cast<u_char*>(frame), len}};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        return sendmsg(kChannel, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    };

    for (;;) {
        pollfd fds[2] = {{kChannel, POLLIN, 0}, {pcapFd, 0, 0}};
        if (pending)
            fds[0].events |= POLLOUT;
        else if (capturing)
            fds[1].events = POLLIN;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }

        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char cmd[16];
            const ssize_t n = recv(kChannel, cmd, sizeof cmd, MSG_DONTWAIT);
            if (n == 0) return 0;  // the program has closed the channel or ended
            if (n < 0 && errno != EAGAIN && errno != EINTR) return 1;
            if (n == static_cast<ssize_t>(kCommandSize) || n == static_cast<ssize_t>(kStartSize)) {
                uint32_t seq;
                std::memcpy(&seq, cmd + 1, 4);
                if (cmd[0] == kStart && n == static_cast<ssize_t>(kStartSize)) {
                    uint32_t from;
                    std::memcpy(&from, cmd + kCommandSize, 4);
                    // Nothing passed the drop filter; a frame still in the ring would be from before.
                    Drain(p);
                    if (!accept(from)) noFilter();
                    capturing = true;
                    pending = nullptr;
                    if (!SendStarted(seq)) return 1;
                } else if (cmd[0] == kStop && n == static_cast<ssize_t>(kCommandSize)) {
                    if (!Attach(fd, kernelDrop)) noFilter();
                    Drain(p);
                    capturing = false;
                    pending = nullptr;
                }
            }
            continue;  // the state may have changed: poll again
        }

        if (pending && (fds[0].revents & POLLOUT)) {
            if (sendFrame(pending, pendingLen) >= 0) {
                pending = nullptr;
            } else if (errno != EAGAIN) {
                return 1;
            }
        }
        if (fds[1].revents & (POLLERR | POLLNVAL)) return 1;
        // A bounded batch, so a command from the program is never kept waiting long.
        for (int i = 0; capturing && !pending && i < 64; ++i) {
            pcap_pkthdr* hdr;
            const u_char* frame;
            const int rc = pcap_next_ex(p, &hdr, &frame);
            if (rc == 0) break;
            if (rc < 0) return 1;  // the interface went away: the program starts a new helper
            if (sendFrame(frame, hdr->caplen) < 0) {
                if (errno != EAGAIN) return 1;
                pending = frame;
                pendingLen = hdr->caplen;
            }
        }
    }
}
