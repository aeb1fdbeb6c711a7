// Hostile replies against the reply reassembly: what each costs the capture, and what the bot
// would pay to read the largest body the capture hands over.
//
// Each case runs in a child process of its own, so its memory peak is its own. The capture is a
// capture thread object driven as its receive loop drives it: a thread of this program takes
// the datagrams one at a time, tests the stop request before each, and hands it to
// ProcessPacket. Per case:
//   peak      growth of the peak resident memory while the hostile reply is handled (VmHWM,
//             reset before), and the child's absolute peak
//   cpu       processor time of the thread for the whole hostile reply
//   slowest   the longest single ProcessPacket call
//   stop      from a stop request, made 1 ms into the slowest call, to the thread's end
//   next      whether a legitimate reply that follows is still caught
//   log       the size of the capture's log text afterwards
// Then the bot's side: the body the capture handed over for the XML case (or, when it was
// dropped, the largest of the same kind that still passes), and bodies of that size built to
// cost the reader most, each read as the gathering loop reads a list, with its memory peak and
// time.
//
// Usage: bench_hostile_replies [--mib N]   (N: size of the hostile texts, default 64)
// It uses nothing but the capture thread's public face and the bot's XML reader, so the same
// file builds against an older checkout to compare (with ReadList done as that checkout reads).

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bot/xml_reader.h"
#include "capture/sniffer_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kSegment = 1448;  // the payload of a full segment on a wired link
size_t gHostileBytes = 64 * kMiB;

// ---- process figures --------------------------------------------------------------------

long StatusKiB(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// Makes VmHWM start again from the current resident size.
void ResetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- a reply as a sequence of parts, read once from the front ------------------------------

struct Part {
    std::string text;
    size_t total;  // the text repeated (and cut) to this many bytes
};

class Text {
public:
    explicit Text(std::vector<Part> parts) : FParts(std::move(parts)) {}
    size_t Size() const {
        size_t n = 0;
        for (const auto& p : FParts) n += p.total;
        return n;
    }
    // The next up to n bytes; empty at the end.
    std::string Next(size_t n) {
        std::string out;
        while (out.size() < n && FPart < FParts.size()) {
            const Part& p = FParts[FPart];
            if (FAt == p.total || p.text.empty()) {
                ++FPart, FAt = 0;
                continue;
            }
            const size_t k = FAt % p.text.size();
            const size_t take = std::min({n - out.size(), p.total - FAt, p.text.size() - k});
            out.append(p.text, k, take);
            FAt += take;
        }
        return out;
    }

private:
    std::vector<Part> FParts;
    size_t FPart = 0, FAt = 0;
};

Part Lit(std::string s) {
    const size_t n = s.size();
    return {std::move(s), n};
}

// ---- datagrams ------------------------------------------------------------------------------

std::vector<uint8_t> Datagram(uint32_t seq, const std::string& payload, bool fin = false) {
    const size_t total = 40 + payload.size();
    std::vector<uint8_t> d(total, 0);
    d[0] = 0x45;
    d[2] = static_cast<uint8_t>(total >> 8), d[3] = static_cast<uint8_t>(total);
    d[8] = 64, d[9] = 6;
    d[12] = 10, d[15] = 1;
    d[16] = 10, d[19] = 2;
    for (int i = 0; i < 4; ++i) d[24 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
    d[32] = 0x50;
    d[33] = static_cast<uint8_t>(0x18 | (fin ? 1 : 0));
    std::memcpy(d.data() + 40, payload.data(), payload.size());
    return d;
}

class Capture {
public:
    Capture() {
        FThread.FContentType = "text/xml";
        FThread.FMarker = "<hunt>";
    }
    void Feed(const std::vector<uint8_t>& d) {
        std::memcpy(FThread.FBuffer, d.data(), d.size());
        if (d.size() > 20) FThread.ProcessPacket(static_cast<uint16_t>(d.size()));
    }
    bool Terminated() const { return FThread.Terminated(); }
    void Terminate() { FThread.Terminate(); }

private:
    tarnwick::TSnifferThread FThread;  // never resumed: fed by hand

public:
    std::string& FLog = FThread.FLog;
    std::string& FResult = FThread.FResult;
};

// The datagrams of a stream of replies on one connection, made as they are asked for.
class Feeder {
public:
    explicit Feeder(std::vector<Text> replies) : FReplies(std::move(replies)) {}
    // False at the end.
    bool Next(std::vector<uint8_t>& d) {
        while (FReply < FReplies.size()) {
            const std::string part = FReplies[FReply].Next(kSegment);
            if (!part.empty()) {
                d = Datagram(FSeq, part);
                FSeq += static_cast<uint32_t>(part.size());
                return true;
            }
            ++FReply;
        }
        return false;
    }

private:
    std::vector<Text> FReplies;
    size_t FReply = 0;
    uint32_t FSeq = 1;
};

// ---- the hostile replies --------------------------------------------------------------------

const std::string kXmlHead = "<?xml version=\"1.0\"?><hunt><farm>";
const std::string kXmlTail = "</farm></hunt>";
const std::string kElement = "<a/>";

std::string GameReply() {
    const std::string body = kXmlHead + "<r artikul_id=\"7\" prof=\"1\"/>" + kXmlTail;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string GzipOfBlanks(const std::string& head, size_t size) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);  // gzip wrapper
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    const std::string blanks(1 << 16, ' ');
    size_t left = size - head.size();
    auto pump = [&](const void* data, size_t n, int flush) {
        zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            deflate(&zs, flush);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    pump(head.data(), head.size(), Z_NO_FLUSH);
    while (left > 0) {
        const size_t n = std::min(left, blanks.size());
        left -= n;
        pump(blanks.data(), n, left ? Z_NO_FLUSH : Z_FINISH);
    }
    deflateEnd(&zs);
    return out;
}

struct Case {
    const char* name;
    std::function<std::vector<Text>()> make;
};

std::vector<Case> Cases() {
    return {
        {"header of short lines",
         [] {
             return std::vector<Text>{Text({Lit("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"),
                                            {"a\r\n", gHostileBytes / 3 * 3},
                                            Lit("Content-Length: 6\r\n\r\n<hunt>")})};
         }},
        {"gzip bomb",
         [] {
             const std::string member = GzipOfBlanks("<hunt>", gHostileBytes);
             static bool told = false;
             if (!std::exchange(told, true))
                 std::fprintf(stderr, "gzip bomb: %zu bytes inflating to %zu\n", member.size(), gHostileBytes);
             return std::vector<Text>{Text({Lit("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: "
                                                "gzip\r\nContent-Length: " +
                                                std::to_string(member.size()) + "\r\n\r\n"),
                                            Lit(member)})};
         }},
        {"xml body",
         [] {
             const size_t body = gHostileBytes;
             const size_t elements = body - kXmlHead.size() - kXmlTail.size();
             return std::vector<Text>{Text({Lit("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                                std::to_string(body) + "\r\n\r\n" + kXmlHead),
                                            {kElement, elements / 4 * 4},
                                            {" ", elements % 4},
                                            Lit(kXmlTail)})};
         }},
        {"log growth",
         [] {
             // text/xml replies without the marker, each with a header block of 60 KiB.
             std::vector<Text> replies;
             const std::string line = "X-Pad: 0123456789abcdef0123456789abcdef0123456789abcdef\r\n";
             const size_t each = 60 * 1024 / line.size() * line.size();
             for (size_t sent = 0; sent < gHostileBytes; sent += each)
                 replies.push_back(Text({Lit("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"), {line, each},
                                         Lit("Content-Length: 0\r\n\r\n")}));
             return replies;
         }},
    };
}

// ---- one case, in a child ------------------------------------------------------------------

struct Figures {
    double peakMiB = 0, absPeakMiB = 0, cpuS = 0, slowestS = 0, stopS = -1;
    double logMiB = 0;
    int caught = 0, next = 0;
    size_t resultBytes = 0;
};

Figures RunCase(const Case& c) {
    Figures f;
    // Pass 1: the whole hostile reply, timed call by call, then the game's reply.
    size_t slowest = 0;
    {
        std::vector<Text> replies = c.make();
        Feeder feeder(std::move(replies));
        auto capture = std::make_unique<Capture>();
        ResetPeak();
        const long base = StatusKiB("VmRSS:");
        std::vector<uint8_t> d;
        std::thread worker([&] {
            const double cpu0 = ThreadCpuSeconds();
            for (size_t i = 0; !capture->Terminated() && feeder.Next(d); ++i) {
                const auto t = Clock::now();
                try {
                    capture->Feed(d);
                } catch (...) {
                }
                const double s = Since(t);
                if (s > f.slowestS) f.slowestS = s, slowest = i;
            }
            f.cpuS = ThreadCpuSeconds() - cpu0;
        });
        worker.join();
        f.peakMiB = static_cast<double>(StatusKiB("VmHWM:") - base) / 1024.0;
        f.absPeakMiB = static_cast<double>(StatusKiB("VmHWM:")) / 1024.0;
        f.caught = !capture->FResult.empty();
        f.resultBytes = capture->FResult.size();
        f.logMiB = static_cast<double>(capture->FLog.size()) / kMiB;
        if (!capture->Terminated()) {
            const std::string game = GameReply();
            capture->Feed(Datagram(0x70000000u, game.substr(0, 30)));
            capture->Feed(Datagram(0x70000000u + 30, game.substr(30)));
            f.next = capture->FResult.find("artikul_id") != std::string::npos;
        }
    }
    // Pass 2: the same again; a stop request 1 ms into the slowest call.
    {
        Feeder feeder(c.make());
        Capture capture;
        std::atomic<bool> inSlowest{false};
        std::vector<uint8_t> d;
        std::thread worker([&] {
            for (size_t i = 0; !capture.Terminated() && feeder.Next(d); ++i) {
                if (i == slowest) inSlowest.store(true);
                try {
                    capture.Feed(d);
                } catch (...) {
                }
            }
            // The receive loop would now block on a quiet interface until the stop.
            while (!capture.Terminated()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        while (!inSlowest.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto stop = Clock::now();
        capture.Terminate();
        worker.join();
        f.stopS = Since(stop);
    }
    return f;
}

// The bot's reading of a resource list, as the gathering loop does it: one parse, then the
// attributes the walk tests of every resource.
struct BotFigures {
    double bodyMiB = 0, peakMiB = 0, wallS = 0, cpuS = 0;
    size_t resources = 0, candidates = 0;
    bool loaded = false;
};

void ReadList(const std::string& body, BotFigures& b) {
    tarnwick::TXmlReply doc;
    b.loaded = doc.Load(body) && doc.HasFarm();
    size_t n = 0;
    for (size_t i = 0; i < doc.ResourceCount(); ++i) {
        const tarnwick::TXmlNode r = doc.Resource(i);
        n += r.Attr("skill") != "0" && r.Attr("prof") == "1" && r.Attr("farming") == "0";
    }
    b.resources = doc.ResourceCount();
    b.candidates = n;
}

// What the capture hands over of the hostile XML body; when it drops it, the largest body of
// the same kind that it still passes.
std::string LargestBody() {
    for (const size_t size : {gHostileBytes, 4 * kMiB}) {
        const size_t elements = size - kXmlHead.size() - kXmlTail.size();
        Feeder feeder({Text({Lit("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 std::to_string(size) + "\r\n\r\n" + kXmlHead),
                             {kElement, elements / 4 * 4},
                             {" ", elements % 4},
                             Lit(kXmlTail)})});
        auto capture = std::make_unique<Capture>();
        std::vector<uint8_t> d;
        while (!capture->Terminated() && feeder.Next(d)) capture->Feed(d);
        if (!capture->FResult.empty()) return std::move(capture->FResult);
    }
    return {};
}

// head, then piece(0), piece(1), ... while they fit, blanks, and tail: size bytes in all.
std::string Fill(const std::string& head, const std::function<std::string(size_t)>& piece, const std::string& tail,
                 size_t size) {
    std::string body = head;
    for (size_t i = 0;; ++i) {
        const std::string p = piece(i);
        if (body.size() + p.size() + tail.size() > size) break;
        body += p;
    }
    body.append(size - body.size() - tail.size(), ' ');
    return body + tail;
}

struct BotCase {
    const char* name;
    std::function<std::string(size_t size)> make;  // a body of the given size
};

std::vector<BotCase> BotCases() {
    auto n = [](size_t i) { return std::to_string(i); };
    return {
        {"<a/> resources", [](size_t) { return LargestBody(); }},
        {"seven attributes each",
         [n](size_t size) {
             return Fill(kXmlHead, [n](size_t i) {
                 return "<r artikul_id=\"" + n(i) + "\" name=\"n\" prof=\"1\" skill=\"5\" x=\"400\" y=\"300\" "
                        "farming=\"0\"/>";
             }, kXmlTail, size);
         }},
        {"text and comments", [](size_t size) { return Fill(kXmlHead, [](size_t) { return "x<!---->"; }, kXmlTail, size); }},
        {"distinct attributes",
         [n](size_t size) { return Fill(kXmlHead + "<r", [n](size_t i) { return " a" + n(i) + "=''"; }, "/>" + kXmlTail, size); }},
        {"distinct element names",
         [n](size_t size) { return Fill(kXmlHead, [n](size_t i) { return "<a" + n(i) + "/>"; }, kXmlTail, size); }},
        {"deep nesting, unclosed", [](size_t size) { return Fill(kXmlHead, [](size_t) { return "<a>"; }, "", size); }},
        {"attribute defaults",
         [n](size_t size) {
             const std::string decls = Fill("<!DOCTYPE hunt [", [n](size_t i) {
                 return "<!ATTLIST a d" + n(i) + " CDATA 'x'>";
             }, "]>", size / 2);
             return Fill(decls + kXmlHead, [](size_t) { return kElement; }, kXmlTail, size);
         }},
    };
}

const BotCase* gBotCase = nullptr;

BotFigures RunBot() {
    const std::string body = gBotCase->make(4 * kMiB);
    BotFigures b;
    b.bodyMiB = static_cast<double>(body.size()) / kMiB;
    ResetPeak();
    const long base = StatusKiB("VmRSS:");
    const auto t = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    ReadList(body, b);
    b.peakMiB = static_cast<double>(StatusKiB("VmHWM:") - base) / 1024.0;
    b.wallS = Since(t);
    b.cpuS = ThreadCpuSeconds() - cpu0;
    return b;
}

template <typename T>
bool InChild(T (*run)(), T& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const T r = run();
        [[maybe_unused]] ssize_t n = write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    const ssize_t n = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Case* gCase = nullptr;
Figures RunCurrent() { return RunCase(*gCase); }

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mib") == 0) gHostileBytes = std::strtoul(argv[i + 1], nullptr, 10) * kMiB;
    tarnwick::InitSnifferUnit();
    std::printf("hostile texts of %zu MiB, %zu-byte segments\n\n", gHostileBytes / kMiB, kSegment);
    std::printf("%-22s %10s %10s %9s %11s %9s %8s %8s %10s\n", "case", "peak MiB", "abs MiB", "cpu s",
                "slowest ms", "stop ms", "caught", "next", "log MiB");
    const std::vector<Case> cases = Cases();
    for (const Case& c : cases) {
        gCase = &c;
        Figures f;
        if (!InChild(&RunCurrent, f)) {
            std::printf("%-22s the child failed\n", c.name);
            continue;
        }
        std::printf("%-22s %10.1f %10.1f %9.3f %11.1f %9.1f %8s %8s %10.2f\n", c.name, f.peakMiB, f.absPeakMiB,
                    f.cpuS, f.slowestS * 1e3, f.stopS * 1e3, f.caught ? "yes" : "no",
                    f.caught ? "-" : (f.next ? "yes" : "NO"), f.logMiB);
        std::fflush(stdout);
    }
    std::printf("\nbot: the XML reader on the largest body each hostile kind of list can have\n");
    std::printf("%-24s %9s %10s %8s %10s %9s %9s\n", "body", "MiB", "resources", "loaded", "peak MiB", "wall s",
                "cpu s");
    const std::vector<BotCase> bots = BotCases();
    for (const BotCase& c : bots) {
        gBotCase = &c;
        BotFigures b;
        if (!InChild(&RunBot, b)) {
            std::printf("%-24s the child failed\n", c.name);
            continue;
        }
        std::printf("%-24s %9.2f %10zu %8s %10.1f %9.3f %9.3f\n", c.name, b.bodyMiB, b.resources,
                    b.loaded ? "yes" : "no", b.peakMiB, b.wallS, b.cpuS);
        std::fflush(stdout);
    }
    return 0;
}
