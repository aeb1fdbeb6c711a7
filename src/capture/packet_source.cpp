#include "capture/packet_source.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "capture-helper/interface_lookup.h"
#include "capture-helper/protocol.h"
#include "text/cp1251.h"
#include "capture/link_layer.h"
#include "capture/own_executable.h"

namespace tarnwick {

namespace {

using namespace capture_channel;
using Clock = std::chrono::steady_clock;

// A failed wait is passed over; this pause keeps it from spinning.
constexpr int kFailPauseMs = 100;
// Starts run on the window's thread, which must not freeze for long: a helper that takes
// longer is taken for hung and killed, and the next capture tries a new one. The hello comes
// once the kernel has set up the capture's ring, which is slow on a busy machine.
constexpr int kHelloTimeoutMs = 3000;
// A start is a message each way.
constexpr int kStartTimeoutMs = 1000;
// A helper whose channel is closed ends at once; one that has not ended by then is killed.
constexpr int kEndGraceMs = 300;
// After SIGKILL; only a process stuck in the kernel takes longer, and then it is left behind.
constexpr int kKilledWaitMs = 1000;

// The link types whose header StripLinkLayer takes off; a capture of any other would see nothing.
bool LinkTypeSupported(int dlt) {
    return dlt == DLT_EN10MB || dlt == DLT_LINUX_SLL || dlt == DLT_LINUX_SLL2 || dlt == DLT_RAW ||
           dlt == DLT_IPV4;
}

std::string ErrnoText(int code) {
    char buf[256];
    return strerror_r(code, buf, sizeof buf);  // the GNU form returns the text
}

// The one helper of this program, kept across captures on one address.
struct THelper {
    pid_t Pid = 0;
    int Fd = -1;  // our end of the channel
    std::string Addr;
    ino_t NetNs = 0;  // the network namespace it was started in: an address names an interface only there
    int LinkType = 0;
    std::string DirectionError;
    uint32_t Seq = 0;
};

struct TShared {
    std::mutex Lock;
    THelper Helper;
    std::string Path;  // empty: beside this program
};

// Never destroyed: a capture thread may still be ending while the program exits.
TShared& Shared() {
    static TShared* shared = new TShared;
    return *shared;
}

std::string DefaultHelperPath() {
    const std::string exe = OwnExecutablePath();
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/tarnwick-capture";
}

ino_t NetworkNamespace() {
    struct stat st{};
    return stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

std::string PathLocked(const TShared& s) { return s.Path.empty() ? DefaultHelperPath() : s.Path; }

// Reaps the process if it ends within ms; false when it has not.
bool ReapWithin(pid_t pid, int ms, int& status) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            status = -1;  // reaped elsewhere: how it ended is not known
            return true;
        }
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// How the helper's process ended, for the log.
std::string HowEnded(int status) {
    if (status == -1) return "unknown";
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return "signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(", ") + name : std::string());
    }
    return "status " + std::to_string(status);
}

// Closing the channel ends the helper. shutdown reaches every copy of the descriptor, so a
// capture still holding one sees the end too, and ends with a line that says so. The wait is
// bounded: a helper that does not end (held stopped, or hung) is killed.
std::string EndLocked(THelper& h, bool kill) {
    if (!h.Pid) return {};
    shutdown(h.Fd, SHUT_RDWR);
    close(h.Fd);
    const pid_t pid = h.Pid;
    h = THelper{};
    int status = 0;
    if (!kill && ReapWithin(pid, kEndGraceMs, status)) return HowEnded(status);
    ::kill(pid, SIGKILL);
    if (ReapWithin(pid, kKilledWaitMs, status)) return HowEnded(status);
    return "killed, but it has not ended";
}

// The log's account of a helper that ended during a capture; reaps it if it is still ours.
std::string HelperEnded(pid_t pid) {
    TShared& s = Shared();
    std::lock_guard lock(s.Lock);
    const std::string what = "the capture helper " + PathLocked(s) + " has ended";
    // Whoever ended it has reaped it already: the program's end, or a start that found it
    // ended, hung or on another interface.
    if (!pid || s.Helper.Pid != pid) return what;
    return what + " (" + EndLocked(s.Helper, false) + ")";
}

// Receives the next message into buf, waiting until the deadline. Returns its length, 0 at
// the channel's end, -1 with errno ETIMEDOUT or the error.
ssize_t ReceiveUntil(int fd, void* buf, size_t size, Clock::time_point deadline) {
    for (;;) {
        const ssize_t n = recv(fd, buf, size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

// Starts a helper for the address and reads its hello. On failure returns the failed step
// with message and code; the helper has then ended.
TPacketSource::TStart SpawnLocked(TShared& s, const std::string& addr, std::string& error, int& code) {
    const std::string path = PathLocked(s);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        code = errno;
        error = "cannot make the channel to the capture helper: " + ErrnoText(code);
        return TPacketSource::TStart::StartupFailed;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, sv[1], 0);
    posix_spawn_file_actions_adddup2(&files, sv[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string arg = addr;
    char* argv[] = {const_cast<char*>(path.c_str()), arg.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &files, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        code = rc;
        error = "cannot start the capture helper " + path + ": " + ErrnoText(rc);
        return TPacketSource::TStart::StartupFailed;
    }
    THelper h;
    h.Pid = pid;
    h.Fd = sv[0];
    h.Addr = addr;
    h.NetNs = NetworkNamespace();

    char received[kHelloSize + PCAP_ERRBUF_SIZE];
    const ssize_t n =
        ReceiveUntil(h.Fd, received, sizeof received, Clock::now() + std::chrono::milliseconds(kHelloTimeoutMs));
    const std::optional<THello> hello = n > 0 ? DecodeHello(received, static_cast<size_t>(n)) : std::nullopt;
    if (!hello) {
        const bool timedOut = n < 0 && errno == ETIMEDOUT;
        code = timedOut ? ETIMEDOUT : ECONNRESET;
        const std::string how = EndLocked(h, timedOut);
        error = timedOut ? "the capture helper " + path + " does not answer"
                         : "the capture helper " + path + " ended at once (" + how + ")";
        return TPacketSource::TStart::StartupFailed;
    }
    const THello& said = *hello;
    if (said.Stage == kLibraryFailed || said.Stage == kOpenFailed) {
        EndLocked(h, false);
        code = said.Code ? said.Code : PCAP_ERROR;
        error = said.Message;
        if (said.Stage == kOpenFailed && said.Code == PCAP_ERROR_PERM_DENIED)
            error += "; the capture helper " + path + " lacks its right (setcap cap_net_raw=eip on it)";
        return said.Stage == kLibraryFailed ? TPacketSource::TStart::StartupFailed : TPacketSource::TStart::OpenFailed;
    }
    if (!LinkTypeSupported(said.LinkType)) {
        EndLocked(h, false);
        const char* name = pcap_datalink_val_to_name(said.LinkType);
        code = PCAP_ERROR;
        error = "unsupported link-layer type " + std::string(name ? name : std::to_string(said.LinkType));
        return TPacketSource::TStart::OpenFailed;
    }
    h.LinkType = said.LinkType;
    if (said.Stage == kDirectionRefused) h.DirectionError = said.Message.empty() ? "refused" : said.Message;
    s.Helper = std::move(h);
    return TPacketSource::TStart::Done;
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
    const std::optional<std::string> name = capture_channel::DeviceHolding(want);
    if (!name) return {};
    if (name->empty()) errno = EADDRNOTAVAIL;
    return *name;
}

void SetCaptureHelperPath(std::string path) {
    TShared& s = Shared();
    std::lock_guard lock(s.Lock);
    s.Path = std::move(path);
}

std::string CaptureHelperPath() {
    TShared& s = Shared();
    std::lock_guard lock(s.Lock);
    return PathLocked(s);
}

void EndCaptureHelper() {
    TShared& s = Shared();
    std::lock_guard lock(s.Lock);
    EndLocked(s.Helper, false);
}

pid_t CaptureHelperPid() {
    TShared& s = Shared();
    std::lock_guard lock(s.Lock);
    return s.Helper.Pid;
}

TPacketSource::TPacketSource() : FFrame(new uint8_t[kMaxFrame]) {
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TPacketSource::~TPacketSource() {
    Stop();
    close(FWakeFd);
}

TPacketSource::TStart TPacketSource::Start(const std::string& dottedAddr, uint32_t serverAddr) {
    Stop();
    FError.clear();
    FErrorCode = 0;
    FDirectionError.clear();
    // Checked here, without the helper, so a wrong address fails as it always has.
    if (InterfaceOfAddress(dottedAddr).empty()) {
        FErrorCode = errno ? errno : EADDRNOTAVAIL;
        FError = LogMessage(ErrnoText(FErrorCode));
        return TStart::OpenFailed;
    }

    TShared& s = Shared();
    std::lock_guard lock(s.Lock);
    THelper& h = s.Helper;
    // Another interface was chosen.
    if (h.Pid && (h.Addr != dottedAddr || h.NetNs != NetworkNamespace())) EndLocked(h, false);
    if (!h.Pid) {
        std::string error;
        const TStart step = SpawnLocked(s, dottedAddr, error, FErrorCode);
        if (step != TStart::Done) {
            FError = LogMessage(error);
            return step;
        }
    }

    // A helper that has ended fails this start; the next one starts a new helper.
    auto lost = [&](const std::string& what, bool kill) {
        FErrorCode = ECONNRESET;
        const std::string path = PathLocked(s);
        const std::string how = EndLocked(h, kill);
        FError = LogMessage("the capture helper " + path + " " + what + " (" + how + ")");
        return TStart::StartupFailed;
    };
    const uint32_t seq = ++h.Seq;
    const auto cmd = EncodeStart({seq, serverAddr});
    if (send(h.Fd, cmd.data(), cmd.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cmd.size())) return lost("has ended", false);
    // Frames of the previous capture may still lie in the channel: everything before our
    // acknowledgement is from before this start.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        char msg[kStartedSize + 3];  // longer than the answer, so a longer message is not cut to its size
        const ssize_t n = ReceiveUntil(h.Fd, msg, sizeof msg, deadline);
        if (n == 0) return lost("has ended", false);
        if (n < 0) return lost(errno == ETIMEDOUT ? "does not answer" : "cannot be reached", true);
        if (DecodeStarted(msg, static_cast<size_t>(n)) == seq) break;
    }
    FChannel = fcntl(h.Fd, F_DUPFD_CLOEXEC, 0);
    if (FChannel < 0) {
        FErrorCode = errno;
        FError = LogMessage(ErrnoText(FErrorCode));
        return TStart::StartupFailed;
    }
    FLinkType = h.LinkType;
    FHelperPid = h.Pid;
    FDirectionError = LogMessage(h.DirectionError);
    return TStart::Done;
}

int TPacketSource::Receive(uint8_t* buf) {
    if (FChannel < 0) return -1;
    char kind = 0;
    auto parts = FrameParts(kind, FFrame.get(), kMaxFrame);
    msghdr m{};
    m.msg_iov = parts.data();
    m.msg_iovlen = parts.size();
    const ssize_t n = recvmsg(FChannel, &m, MSG_DONTWAIT);
    if (n > 0) {
        const std::optional<size_t> size = DecodeFrame(kind, static_cast<size_t>(n), (m.msg_flags & MSG_TRUNC) != 0);
        if (!size) return 0;
        const std::span<const uint8_t> whole(FFrame.get(), *size);
        auto ip = StripLinkLayer(FLinkType, whole);
        // With offloads a frame can exceed the largest datagram; its head is still of use.
        if (!ip && whole.size() > kMaxDatagram) ip = StripLinkLayer(FLinkType, whole.first(kMaxDatagram));
        if (!ip) return 0;
        const size_t len = std::min(ip->size(), kMaxDatagram);
        std::memcpy(buf, ip->data(), len);
        return static_cast<int>(len);
    }

    pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {FChannel, POLLIN, 0}};
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nothing waiting: sleep until a frame arrives or a stop wakes us.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) poll(fds, 1, kFailPauseMs);
        return fds[0].revents ? -1 : 0;
    }
    // The helper has ended: nothing more comes. The capture ends and logs how; the next capture
    // starts a new helper.
    FErrorCode = n < 0 ? errno : ECONNRESET;
    FError = LogMessage(HelperEnded(FHelperPid));
    return kEnded;
}

void TPacketSource::Wake() {
    const uint64_t one = 1;
    // Only fails when the counter would overflow, and then it is readable anyway.
    [[maybe_unused]] ssize_t n = write(FWakeFd, &one, sizeof one);
}

void TPacketSource::Stop() {
    if (FChannel < 0) return;
    const auto cmd = EncodeStop();
    // The helper reads its commands at once, so this never waits; one that has ended is found
    // out by the next start.
    [[maybe_unused]] ssize_t n = send(FChannel, cmd.data(), cmd.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(FChannel);
    FChannel = -1;
}

}  // namespace tarnwick
