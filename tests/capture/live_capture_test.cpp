// The capture thread against a real HTTP server on 127.0.0.1, captured live on loopback.
//
// Every test gives its replies a Content-Type and marker of its own: the tests run in
// parallel and all capture on lo, so each must be unable to match another's replies.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text/cp1251.h"
#include "capture/sniffer_thread.h"
#include "live_server.h"

namespace tarnwick::test {
namespace {

const std::string kInitDone = Utf8ToCp1251("Инициализация успешна\r\n");

class LiveCapture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!MayCapture(why)) GTEST_SKIP() << why;
        InitSnifferUnit();
        Token = UniqueToken();
        ContentType = "text/xml; tw=" + Token;
    }

    // Runs one capture while a client keeps fetching from the server until the capture has
    // finished: a reply can be missed when another test's reply holds the reassembly.
    void Capture(TWatchedSniffer& sniffer, const TLoopbackServer& server) {
        sniffer.FInterfaceAddr = "127.0.0.1";
        sniffer.FContentType = ContentType;
        sniffer.Resume();
        ASSERT_TRUE(WaitReady(sniffer, 10000)) << "capture did not start";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            Fetch(server.Port());
        } while (!WaitFinished(sniffer, 300) && std::chrono::steady_clock::now() < end);
        ASSERT_TRUE(sniffer.Finished()) << "the capture never matched";
    }

    std::string Token;
    std::string ContentType;
};

// What the log holds after a match: the header lines, the decoding lines, the match line.
std::string MatchLog(const std::string& head, const std::string& decodeLines, const std::string& body) {
    std::string lines = head;  // the header block without its empty line
    return lines + "\r\n" + decodeLines + body.substr(0, 150) + "..." + std::to_string(body.size()) + "\r\n";
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Chunk(const std::string& data) {
    char size[16];
    snprintf(size, sizeof size, "%zx", data.size());
    return size + std::string("\r\n") + data + "\r\n";
}

struct Delimiting {
    const char* name;
    // Header fields after the Content-Type, each ending in CR LF.
    std::string fields;
    std::string decodeLines;
    // The pieces of the body as sent, given the body.
    std::vector<std::string> (*pieces)(const std::string& body);
};

const Delimiting kDelimitings[] = {
    {"ContentLength", "Content-Length: {len}\r\n", "",
     [](const std::string& b) { return std::vector<std::string>{b.substr(0, 100), b.substr(100)}; }},
    {"Chunked", "Transfer-Encoding: chunked\r\n", "chuncked\r\n",
     [](const std::string& b) {
         return std::vector<std::string>{Chunk(b.substr(0, 120)), Chunk(b.substr(120)), "0\r\n\r\n"};
     }},
    {"GzipChunked", "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "chuncked\r\ngzip\r\n",
     [](const std::string& b) {
         const std::string z = Gzip(b);
         return std::vector<std::string>{Chunk(z.substr(0, z.size() / 2)), Chunk(z.substr(z.size() / 2)) + "0\r\n\r\n"};
     }},
    {"EndOfConnection", "", "",
     [](const std::string& b) { return std::vector<std::string>{b.substr(0, 50), b.substr(50)}; }},
};

void PrintTo(const Delimiting& d, std::ostream* os) { *os << d.name; }

class LiveDelimiting : public LiveCapture, public ::testing::WithParamInterface<Delimiting> {};

TEST_P(LiveDelimiting, HandsOverTheBodyAndLog) {
    const Delimiting& d = GetParam();
    const std::string marker = "<tw-" + Token + "/>";
    std::string body = "<?xml version=\"1.0\"?><list>" + marker;
    for (int i = 0; i < 20; ++i) body += "<item n=\"" + std::to_string(i) + "\" kind=\"herb\"/>";
    body += "</list>";

    std::string fields = d.fields;
    if (const auto at = fields.find("{len}"); at != std::string::npos)
        fields.replace(at, 5, std::to_string(body.size()));
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + ContentType + "\r\n" + fields;
    std::vector<std::string> script{head + "\r\n"};
    for (std::string& piece : d.pieces(body)) script.push_back(std::move(piece));
    TLoopbackServer server(script);

    TWatchedSniffer sniffer;
    sniffer.FMarker = marker;
    ASSERT_NO_FATAL_FAILURE(Capture(sniffer, server));

    EXPECT_EQ(sniffer.FResult, body);
    EXPECT_EQ(sniffer.FLog.rfind(kInitDone, 0), 0u) << sniffer.FLog;
    EXPECT_TRUE(EndsWith(sniffer.FLog, MatchLog(head, d.decodeLines, body))) << sniffer.FLog;
    EXPECT_EQ(ServerAddr, 0u) << "only the <hunt> marker teaches the server's address";
}

INSTANTIATE_TEST_SUITE_P(Replies, LiveDelimiting, ::testing::ValuesIn(kDelimitings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveCapture, SkipsAReplyOfAnotherContentType) {
    const std::string marker = "<tw-" + Token + "/>";
    const std::string other = "<other>" + marker + "</other>";
    const std::string wanted = "<wanted>" + marker + "</wanted>";
    TLoopbackServer server({
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; tw=" + Token + "\r\nContent-Length: " +
            std::to_string(other.size()) + "\r\n\r\n",
        other,
        "HTTP/1.1 200 OK\r\nContent-Type: " + ContentType + "\r\nContent-Length: " +
            std::to_string(wanted.size()) + "\r\n\r\n" + wanted,
    });

    TWatchedSniffer sniffer;
    sniffer.FMarker = marker;
    ASSERT_NO_FATAL_FAILURE(Capture(sniffer, server));

    EXPECT_EQ(sniffer.FResult, wanted);
    EXPECT_EQ(sniffer.FLog.find("text/html"), std::string::npos) << sniffer.FLog;
}

TEST_F(LiveCapture, ConvertsADeclaredUtf8BodyToWindows1251) {
    const std::string marker = "tw-" + Token;
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><r id=\"" + marker + "\">Привет</r>";
    TLoopbackServer server({"HTTP/1.1 200 OK\r\nContent-Type: " + ContentType + "\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body});

    TWatchedSniffer sniffer;
    sniffer.FMarker = marker;
    ASSERT_NO_FATAL_FAILURE(Capture(sniffer, server));

    const std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?><r id=\"" + marker +
                                 "\">\xCF\xF0\xE8\xE2\xE5\xF2</r>";
    EXPECT_EQ(sniffer.FResult, expected);
}

TEST_F(LiveCapture, AHuntMatchTeachesTheServerAddress) {
    ASSERT_EQ(ServerAddr, 0u);
    const std::string body = "<?xml version=\"1.0\"?><r><hunt></hunt><farm id=\"" + Token + "\"/></r>";
    TLoopbackServer server({"HTTP/1.1 200 OK\r\nContent-Type: " + ContentType + "\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body});

    TWatchedSniffer sniffer;
    sniffer.FMarker = "<hunt>";
    ASSERT_NO_FATAL_FAILURE(Capture(sniffer, server));

    EXPECT_EQ(sniffer.FResult, body);
    EXPECT_EQ(ServerAddr, inet_addr("127.0.0.1"));
}

// Counts the datagrams handed over after the match has set the stop request.
struct CountingAfterMatch : ISnifferHooks {
    std::atomic<int> AfterMatch{0};
    bool Datagram(TSnifferThread& t, uint16_t) override {
        if (t.Terminated()) ++AfterMatch;
        return false;
    }
};

TEST_F(LiveCapture, AfterAMatchItReceivesNoMoreAndClosesItsCapture) {
    {
        // The capture helper and its channel stay for the next capture: counted before.
        TWatchedSniffer first;
        first.FInterfaceAddr = "127.0.0.1";
        first.Resume();
        ASSERT_TRUE(WaitReady(first, 10000)) << first.FLog;
    }
    const int before = OpenDescriptors();
    {
        const std::string marker = "<tw-" + Token + "/>";
        const std::string body = "<r>" + marker + "</r>";
        TLoopbackServer server({"HTTP/1.1 200 OK\r\nContent-Type: " + ContentType + "\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body});
        CountingAfterMatch counting;
        TWatchedSniffer sniffer(&counting);
        sniffer.FMarker = marker;
        ASSERT_NO_FATAL_FAILURE(Capture(sniffer, server));
        EXPECT_EQ(sniffer.FResult, body);
        for (int i = 0; i < 3; ++i) Fetch(server.Port());  // traffic that no one takes any more
        EXPECT_EQ(counting.AfterMatch, 0);
    }
    // Its own descriptor of the helper's channel is closed before the run ends.
    EXPECT_LE(OpenDescriptors(), before);
}

TEST_F(LiveCapture, StoppedByTheOwnerBeforeAMatchKeepsItsLog) {
    TWatchedSniffer sniffer;
    sniffer.FInterfaceAddr = "127.0.0.1";
    sniffer.FContentType = ContentType;
    sniffer.FMarker = "<tw-" + Token + "/>";
    sniffer.Resume();
    ASSERT_TRUE(WaitReady(sniffer, 10000));
    EXPECT_FALSE(sniffer.Finished());

    sniffer.Terminate();
    sniffer.WaitFor();
    EXPECT_TRUE(sniffer.Finished());
    EXPECT_TRUE(WaitFinished(sniffer, 0));
    EXPECT_EQ(sniffer.FLog, kInitDone);
    EXPECT_EQ(sniffer.FResult, "");
}

TEST_F(LiveCapture, ReleaseEndsABlockedReceivePromptly) {
    // On a quiet loopback, so that no datagram can end the receive in place of the release.
    std::promise<std::string> verdict;
    std::future<std::string> done = verdict.get_future();
    std::thread owner([&, contentType = ContentType, marker = "<tw-" + Token + "/>"] {
        if (!IsolateLoopback()) return verdict.set_value("no network namespace of our own");
        auto* sniffer = new TWatchedSniffer;
        sniffer->FInterfaceAddr = "127.0.0.1";
        sniffer->FContentType = contentType;
        sniffer->FMarker = marker;
        sniffer->Resume();
        if (!WaitReady(*sniffer, 10000)) return verdict.set_value("the capture did not start: " + sniffer->FLog);
        // Long enough for the capture to block in its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (sniffer->Finished()) return verdict.set_value("the capture ended by itself");
        const auto start = std::chrono::steady_clock::now();
        delete sniffer;
        // Not a speed test (bench/ measures that): a release that waited for traffic would hang.
        verdict.set_value(std::chrono::steady_clock::now() - start < std::chrono::seconds(2) ? "" : "slow");
    });
    if (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
        owner.detach();  // blocked for good; the process ends with it
        FAIL() << "the release waited for traffic that never came";
    }
    owner.join();
    EXPECT_EQ(done.get(), "");
}

// Datagrams of 20 bytes or fewer never reach the reassembly; 21 bytes do, IP header first.
// Other protocols are held back by the kernel filter.
class Recording : public ISnifferHooks {
public:
    explicit Recording(uint16_t id) : FId(id) {}
    struct Seen {
        uint16_t len;
        uint8_t protocol;
    };
    std::vector<Seen> Ours;  // our datagrams, in order
    uint16_t Shortest = 0xFFFF;
    bool AllIPv4 = true;

    bool Datagram(TSnifferThread& t, uint16_t Len) override {
        const uint8_t* const d = t.FBuffer;
        Shortest = std::min(Shortest, Len);
        AllIPv4 = AllIPv4 && (d[0] >> 4) == 4;
        if (Len >= 20 && (d[4] << 8 | d[5]) == FId) {
            Ours.push_back({Len, d[9]});
            if (Len == 21 && d[9] == IPPROTO_TCP) t.Terminate();
        }
        return true;
    }

private:
    uint16_t FId;
};

TEST_F(LiveCapture, HandsOverOnlyTcpDatagramsLongerThan20Bytes) {
    const uint16_t id = static_cast<uint16_t>(std::hash<std::string>{}(Token) | 1);
    Recording seen(id);
    TWatchedSniffer sniffer(&seen);
    sniffer.FInterfaceAddr = "127.0.0.1";
    sniffer.Resume();
    ASSERT_TRUE(WaitReady(sniffer, 10000));

    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    ASSERT_GE(raw, 0);
    // A bare IP header of our own marking (its identification field) with len - 20 bytes behind.
    auto send = [&](size_t len, uint8_t protocol) {
        uint8_t d[64] = {};
        d[0] = 0x45;
        d[3] = static_cast<uint8_t>(len);
        d[4] = static_cast<uint8_t>(id >> 8);
        d[5] = static_cast<uint8_t>(id);
        d[8] = 64;
        d[9] = protocol;
        const in_addr_t lo = inet_addr("127.0.0.1");
        memcpy(d + 12, &lo, 4);
        memcpy(d + 16, &lo, 4);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = lo;
        sendto(raw, d, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        send(20, IPPROTO_TCP);
        send(40, IPPROTO_UDP);
        send(21, IPPROTO_TCP);
    } while (!WaitFinished(sniffer, 200) && std::chrono::steady_clock::now() < end);
    close(raw);
    ASSERT_TRUE(sniffer.Finished());

    EXPECT_GT(seen.Shortest, 20);
    EXPECT_TRUE(seen.AllIPv4);
    ASSERT_FALSE(seen.Ours.empty());
    for (const auto& ours : seen.Ours) {
        EXPECT_EQ(ours.len, 21);
        EXPECT_EQ(ours.protocol, IPPROTO_TCP);
    }
}

}  // namespace
}  // namespace tarnwick::test
