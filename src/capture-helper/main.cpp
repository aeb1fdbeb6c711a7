// tarnwick-capture: the one part of Tarnwick that holds the capture right (cap_net_raw), so
// that the Qt program holds none. It opens a live capture of the interface that holds the
// address given as its only argument, gives up every capability, and then hands the captured
// frames to the program over the channel on its stdin/stdout, but only while the program has
// asked for them; in between, the kernel discards everything. It ends when the program closes
// the channel, which includes the program's end, and when the channel or the capture fails,
// as the capture does when its interface goes down.
//
// It trusts nothing it inherits: the environment is cleared, other descriptors are closed,
// signals are reset, and the argument is checked before anything is opened. No process of the
// user who runs it may read its memory or trace it.

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// Frames read in one go, so a command from the program is never kept waiting long.
constexpr int kBatch = 64;

[[noreturn]] void Refuse(int code, const std::string& why) {
    std::fprintf(stderr, "tarnwick-capture: %s\n", why.c_str());
    std::_Exit(code);
}

void CleanProcess() {
    // First, whatever the kernel made of this start: the user's own processes must not read the
    // capture out of its memory or trace it.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) Refuse(1, "cannot make itself not dumpable");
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

// The one argument is exactly four decimal numbers 0..255 joined by full stops: inet_pton takes
// no blanks, signs, leading zeros, other bases or missing parts, which inet_aton would all accept.
in_addr CheckArgument(int argc, char** argv) {
    in_addr addr{};
    if (argc != 2 || inet_pton(AF_INET, argv[1], &addr) != 1)
        Refuse(kExitBadArgument, "usage: tarnwick-capture ADDRESS (the dotted IPv4 address of a local interface)");
    return addr;
}

// stdin and stdout must both be the program's end of one SOCK_SEQPACKET socket pair.
void CheckChannel() {
    auto isChannel = [] {
        int type = 0, domain = 0;
        socklen_t len = sizeof type;
        if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return false;
        len = sizeof domain;
        if (getsockopt(0, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) return false;
        struct stat in{}, out{};
        return fstat(0, &in) == 0 && fstat(1, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    };
    if (!isChannel()) Refuse(kExitNoChannel, "stdin and stdout must be the program's SOCK_SEQPACKET channel");
}

void SendHello(THelloStage stage, int32_t code, int32_t linkType, const std::string& message) {
    const std::string msg = EncodeHello({stage, code, linkType, message});
    [[maybe_unused]] ssize_t n = send(kChannel, msg.data(), msg.size(), MSG_NOSIGNAL);
}

[[noreturn]] void Fail(THelloStage stage, int32_t code, const std::string& message) {
    SendHello(stage, code, 0, message);
    std::_Exit(1);
}

// Takes whatever the capture holds and hands none of it on.
void Drain(pcap_t* p) {
    pcap_pkthdr* hdr;
    const u_char* frame;
    for (int i = 0; i < 1 << 20 && pcap_next_ex(p, &hdr, &frame) == 1; ++i) {
    }
}

// The open capture. Between captures the kernel drops everything; during one it passes what
// AcceptExpression says. A capture the kernel cannot filter is not opened: libpcap would have
// it hand over every datagram of the interface. pcap_setfilter takes a tenth of a millisecond
// and more; once libpcap has attached a program, one setsockopt switches to it again.
struct TCapture {
    pcap_t* P = nullptr;
    int Fd = -1;          // the socket the kernel programs are attached to
    int Selectable = -1;  // what poll waits on
    THelloStage Stage = kOpened;
    std::string Warning;  // why both directions could not be asked for
    std::vector<bpf_insn> Drop = {BPF_STMT(BPF_RET | BPF_K, 0)};
    std::vector<bpf_insn> Accept;  // TCP from anyone
    // The game server's program, made at the first start that names it.
    uint32_t Server = 0;
    std::vector<bpf_insn> FromServer;

    bool AcceptFrom(uint32_t from) {
        if (from == 0) return Attach(Fd, Accept);
        if (from != Server) {
            Server = 0;
            FromServer = KernelProgram(P, AcceptExpression(from));
            if (FromServer.empty()) return false;
            Server = from;
        }
        return Attach(Fd, FromServer);
    }

    // The kernel may have been left passing everything: nothing reaches the program from here.
    [[noreturn]] void NoFilter() {
        Attach(Fd, Drop);
        Refuse(kExitNoFilter, "the kernel would not take the capture's filter");
    }
};

// Opens the capture of the network device that holds the address, discarding everything.
TCapture Open(in_addr addr, const std::string& text) {
    const std::string device = DeviceHolding(addr).value_or("");
    if (device.empty()) {
        SendHello(kOpenFailed, EADDRNOTAVAIL, 0, std::strerror(EADDRNOTAVAIL));
        Refuse(kExitBadArgument, text + " is the address of no local interface");
    }
    if (IsPseudoDeviceName(device)) {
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

    TCapture c;
    c.P = p;
    c.Fd = pcap_fileno(p);
    c.Accept = KernelProgram(p, AcceptExpression(0));
    if (c.Accept.empty()) Fail(kOpenFailed, PCAP_ERROR, "the kernel would not take the capture's filter");
    if (!Attach(c.Fd, c.Drop)) Fail(kOpenFailed, PCAP_ERROR, "the kernel would not take the capture's filter");
    if (pcap_setnonblock(p, 1, err) != 0) Fail(kOpenFailed, PCAP_ERROR, err);
    c.Selectable = pcap_get_selectable_fd(p);
    if (c.Selectable < 0) Fail(kOpenFailed, PCAP_ERROR, "the capture offers no descriptor to wait on");
    if (pcap_setdirection(p, PCAP_D_INOUT) != 0) {
        c.Stage = kDirectionRefused;
        c.Warning = pcap_geterr(p);
    }
    return c;
}

// Gives up every capability for good: the open capture is all that is needed from here on.
// Installed set-user-ID by mistake, it also goes back to the user who started it.
void DropRights() {
    auto drop = [] {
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
    };
    if (!drop()) Fail(kOpenFailed, PCAP_ERROR, "cannot give up its capabilities");
}

// Hands the program the frames it asked for, until it closes the channel (0) or the channel or
// the capture fails (1). When the helper ends, the program's capture under way ends (between
// captures, the next one fails), and a later capture starts a new helper.
//
// pcap_next_ex's frame is good only until the next read of the capture: libpcap hands over a
// copy in a buffer of its own (the ring's slot goes back to the kernel), which the next read
// overwrites. So a frame the channel has no room for stays pending in that copy, and nothing is
// read while one is pending: poll does not wait on the capture and the batch does not run until
// it is sent, and a start or a stop drops it before it drains the capture.
class TServer {
public:
    explicit TServer(TCapture& capture) : FCapture(capture) {}

    int Run() {
        const int bytes = kChannelBytes;
        setsockopt(kChannel, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);  // the system's limit applies
        Drain(FCapture.P);
        SendHello(FCapture.Stage, 0, pcap_datalink(FCapture.P), FCapture.Warning);
        for (;;) {
            pollfd fds[2] = {{kChannel, POLLIN, 0}, {FCapture.Selectable, 0, 0}};
            if (FPending)
                fds[0].events |= POLLOUT;
            else if (FCapturing)
                fds[1].events = POLLIN;
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return 1;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (const int end = TakeCommand(); end >= 0) return end;
                continue;  // the state may have changed: poll again
            }
            if (FPending && (fds[0].revents & POLLOUT)) {
                if (Send(FPending, FPendingLen) >= 0) {
                    FPending = nullptr;
                } else if (errno != EAGAIN) {
                    return 1;
                }
            }
            // The capture failed, as it does when its interface goes down or away.
            if (fds[1].revents & (POLLERR | POLLNVAL)) return 1;
            if (!HandOn()) return 1;
        }
    }

private:
    // Reads one command and does it. Returns how the helper ends, or -1 to go on.
    int TakeCommand() {
        char cmd[16];  // longer than any command, so a longer message is not cut to the size of one
        const ssize_t n = recv(kChannel, cmd, sizeof cmd, MSG_DONTWAIT);
        if (n == 0) return 0;  // the program has closed the channel or ended
        if (n < 0) return errno != EAGAIN && errno != EINTR ? 1 : -1;
        if (const auto start = DecodeStart(cmd, static_cast<size_t>(n))) {
            FPending = nullptr;
            // Nothing passed the drop program; a frame still in the ring would be from before.
            Drain(FCapture.P);
            if (!FCapture.AcceptFrom(start->Server)) FCapture.NoFilter();
            FCapturing = true;
            const auto started = EncodeStarted(start->Seq);
            if (send(kChannel, started.data(), started.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(started.size()))
                return 1;
        } else if (DecodeStop(cmd, static_cast<size_t>(n))) {
            FPending = nullptr;
            if (!Attach(FCapture.Fd, FCapture.Drop)) FCapture.NoFilter();
            Drain(FCapture.P);
            FCapturing = false;
        }
        return -1;
    }

    // Reads a bounded batch of frames and sends them; false when the capture or the channel failed.
    bool HandOn() {
        for (int i = 0; FCapturing && !FPending && i < kBatch; ++i) {
            pcap_pkthdr* hdr;
            const u_char* frame;
            const int rc = pcap_next_ex(FCapture.P, &hdr, &frame);
            if (rc == 0) break;
            if (rc < 0) return false;
            if (Send(frame, hdr->caplen) < 0) {
                if (errno != EAGAIN) return false;
                FPending = frame;
                FPendingLen = hdr->caplen;
            }
        }
        return true;
    }

    static ssize_t Send(const u_char* frame, size_t len) {
        auto parts = EncodeFrame(frame, len);
        msghdr m{};
        m.msg_iov = parts.data();
        m.msg_iovlen = parts.size();
        return sendmsg(kChannel, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    TCapture& FCapture;
    bool FCapturing = false;
    const u_char* FPending = nullptr;  // a frame the channel had no room for, in libpcap's copy
    size_t FPendingLen = 0;
};

}  // namespace

int main(int argc, char** argv) {
    CleanProcess();
    const in_addr addr = CheckArgument(argc, argv);
    CheckChannel();
    TCapture capture = Open(addr, argv[1]);
    DropRights();
    return TServer(capture).Run();
}
