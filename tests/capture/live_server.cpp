/*
 * Test support for live capture: a loopback HTTP server that plays back a fixed list of response
 * pieces, a directly connected socket pair, a runner that executes a test body in a fresh network
 * namespace under a timeout, and small utilities for gzip, unique tokens, descriptor counts and
 * the capture privilege check. TLoopbackServer starts its serving thread in the constructor and
 * stops it through an eventfd in the destructor. RunIsolated runs the body on its own thread after
 * IsolateLoopback brings up lo, so only that thread enters the new namespace. TWatchedSniffer
 * routes the sniffer thread's hooks through TWatch, which records readiness for WaitReady to poll.
 */
#include "live_server.h"

#include "capture/packet_source.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tarnwick::test {

namespace {

// Every capture of these tests goes through the helper built with them, not one beside the
// test executable.
[[maybe_unused]] const bool kBuiltHelper = [] {
#ifdef TARNWICK_CAPTURE_HELPER
    SetCaptureHelperPath(TARNWICK_CAPTURE_HELPER);
#endif
    return true;
}();

// Port 0 lets bind choose a free port.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Loops because send may write only part of the data; it stops silently on error or a closed peer,
// and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// Binds port 0 and reads the chosen port back with getsockname so tests can connect to FPort; the
// thread starts last, after both descriptors exist.
TLoopbackServer::TLoopbackServer(std::vector<std::string> script) : FScript(std::move(script)) {
    FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (FListenFd < 0 || bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(FListenFd, 16) != 0 || getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    FPort = ntohs(a.sin_port);
    FStopFd = eventfd(0, EFD_CLOEXEC);
    FThread = std::thread([this] { Serve(); });
}

// The eventfd write wakes Serve's poll so join returns; descriptors are closed only after the
// thread no longer uses them.
TLoopbackServer::~TLoopbackServer() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FStopFd, &one, sizeof one);
    FThread.join();
    close(FListenFd);
    close(FStopFd);
}

void TLoopbackServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{FStopFd, POLLIN, 0}, {FListenFd, POLLIN, 0}};
        // The stop event is checked before accepting, so a pending connection is not served once
        // the destructor has signalled.
        if (poll(fds, 2, -1) < 0 || fds[0].revents) return;
        const int conn = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        const int on = 1;
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string request;
        char buf[4096];
        // Reads only up to the end of the headers; the request's content is never checked, and a
        // closed peer ends the read early.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        // Every connection gets the whole script in order and is then closed, so the client sees
        // end of stream after the last piece.
        for (const std::string& piece : FScript) {
            SendAll(conn, piece);
            // Give each piece a segment of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(conn);
    }
}

// Binds a one-shot listener on serverAddr with port 0, connects Client to it and accepts Server,
// then closes the listener, leaving one connected pair.
TConnection::TConnection(const char* serverAddr) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    inet_pton(AF_INET, serverAddr, &a.sin_addr);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(std::string("cannot listen on ") + serverAddr);
    Client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Client < 0 || connect(Client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("cannot connect to ") + serverAddr);
    Server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (Server < 0) throw std::runtime_error(std::string("cannot accept on ") + serverAddr);
    const int on = 1;
    // Without Nagle's delay each Reply leaves promptly as its own segment.
    setsockopt(Server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TConnection::~TConnection() {
    close(Server);
    close(Client);
}

void TConnection::Reply(const std::string& data) { SendAll(Server, data); }

// Non-blocking reads discard whatever has already arrived on Client and return as soon as nothing
// is queued.
void TConnection::DrainClient() {
    char sink[4096];
    while (recv(Client, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// Example: Reply("text/plain", "hi") gives a 200 response with Content-Length: 2 followed by a
// blank line and "hi".
std::string Reply(const std::string& contentType, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The result is the body's string, a namespace message, "error: " plus the exception text, or a
// timeout message; the promise is shared so a detached runner can still set it after this function
// returns.
std::string RunIsolated(std::function<std::string()> body, int timeoutSeconds) {
    auto verdict = std::make_shared<std::promise<std::string>>();
    std::future<std::string> done = verdict->get_future();
    std::thread runner([verdict, body = std::move(body)] {
        if (!IsolateLoopback()) return verdict->set_value("no network namespace of our own");
        try {
            verdict->set_value(body());
        } catch (const std::exception& e) {
            verdict->set_value(std::string("error: ") + e.what());
        }
    });
    if (done.wait_for(std::chrono::seconds(timeoutSeconds)) != std::future_status::ready) {
        runner.detach();  // blocked for good; the process ends with it
        return "did not finish within " + std::to_string(timeoutSeconds) + " s";
    }
    runner.join();
    return done.get();
}

// Sends one GET and reads until the server closes, returning the raw response with headers, or an
// empty string if connect fails.
std::string Fetch(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        SendAll(fd, "GET /list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    return reply;
}

std::string Gzip(const std::string& text) {
    z_stream z{};
    // Adding 16 to windowBits 15 makes zlib write a gzip wrapper instead of a zlib header.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus a margin sizes the buffer so one Z_FINISH call can finish; if it does not,
    // the Z_STREAM_END check throws.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string UniqueToken() {
    std::random_device rd;
    std::ostringstream s;
    // The process id joined with two random draws keeps tokens apart across concurrent test
    // processes.
    s << std::hex << getpid() << '-' << rd() << rd();
    return s.str();
}

// The count includes "." and ".." and the descriptor opendir holds, so it is only useful for
// comparing before and after; it is 0 if the directory cannot be opened.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

bool IsolateLoopback() {
    // A new network namespace starts with lo down; the flags are read, IFF_UP is added and written
    // back, and false comes from a refused unshare or a failed ioctl.
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) close(fd);
    return up;
}

// FDir is set as soon as the directory exists so the destructor removes it, while FPath is set
// only after the copy and chmod both succeed.
THelperCopy::THelperCopy() {
    char dir[] = "/tmp/tarnwick-helper-XXXXXX";
    if (!mkdtemp(dir)) return;
    FDir = dir;
    if (chmod(dir, 0755) != 0) return;
    std::ifstream in(CaptureHelperPath(), std::ios::binary);
    const std::string path = FDir + "/tarnwick-capture";
    {
        std::ofstream out(path, std::ios::binary);
        // The inner scope closes the output file before chmod runs.
        if (!in || !(out << in.rdbuf())) return;
    }
    if (chmod(path.c_str(), 0755) == 0) FPath = path;
}

THelperCopy::~THelperCopy() {
    if (FDir.empty()) return;
    unlink((FDir + "/tarnwick-capture").c_str());
    rmdir(FDir.c_str());
}

bool MayCapture(std::string& whyNot) {
    // Root passes at once; otherwise the CapEff hex mask is parsed and bit 13 is tested, and
    // whyNot is written only when the result is false.
    if (geteuid() == 0) return true;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
            if (caps & (1ull << 13)) return true;  // CAP_NET_RAW
        }
    }
    whyNot = "live capture needs root or CAP_NET_RAW";
    return false;
}

// The thread's hooks point at FWatch, which records state before forwarding to also.
TWatchedSniffer::TWatchedSniffer(ISnifferHooks* also) : FWatch(*this, also) { FThread.Hooks = &FWatch; }

void TWatchedSniffer::TWatch::Started(TSnifferThread& t, bool ok) {
    ++Owner.InitCalls;
    // Stores the CPU clock of the thread that calls Started.
    pthread_getcpuclockid(pthread_self(), &Owner.CpuClock);
    if (Also) Also->Started(t, ok);
    // Ready is set after the other fields and the forwarded hook, so a waiter that sees it can
    // read them.
    Owner.Ready = ok;
}

namespace {
template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}  // namespace

bool WaitFinished(const TSnifferThread& sniffer, int timeoutMs) {
    pollfd p{sniffer.FinishedFd(), POLLIN, 0};
    // With one descriptor, poll returns 1 only when FinishedFd becomes readable within the
    // timeout.
    return poll(&p, 1, timeoutMs) == 1;
}

bool WaitReady(const TWatchedSniffer& sniffer, int timeoutMs) {
    // Stops waiting early if the sniffer finishes without becoming ready, and the repeated Ready
    // check then returns false.
    return WaitUntil([&] { return sniffer.Ready.load() || sniffer.Finished(); }, timeoutMs) &&
           sniffer.Ready.load();
}

}  // namespace tarnwick::test
