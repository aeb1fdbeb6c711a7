// Recorded exchanges with a real HTTP server on loopback (tests/data/record_loopback_reply.py),
// read with libpcap's offline reader and fed through the link-layer stripping and the
// reassembly as the live capture feeds them.

#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "text/cp1251.h"
#include "capture/link_layer.h"
#include "datagram.h"

namespace tarnwick {
namespace {

using Datagrams = std::vector<std::vector<uint8_t>>;

Datagrams ReadPcap(const std::string& name, int* linkType = nullptr) {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline((std::string(TARNWICK_TEST_DATA) + "/" + name).c_str(), err);
    if (!p) throw std::runtime_error(err);
    if (linkType) *linkType = pcap_datalink(p);
    Datagrams out;
    pcap_pkthdr* header;
    const u_char* data;
    while (pcap_next_ex(p, &header, &data) == 1)
        if (auto ip = StripLinkLayer(pcap_datalink(p), {data, header->caplen}))
            out.emplace_back(ip->begin(), ip->end());
    pcap_close(p);
    return out;
}

std::string ReadFile(const std::string& name) {
    std::ifstream f(std::string(TARNWICK_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// As the receive loop does: datagrams of 20 bytes or fewer are passed over.
void Replay(test::Reassembler& r, const Datagrams& datagrams) {
    for (const auto& d : datagrams) {
        if (r.Terminated()) break;
        if (d.size() > 20) r.Feed(d);
    }
}

size_t PayloadSize(const std::vector<uint8_t>& d) { return d.size() - (d[0] & 15) * 4u - (d[(d[0] & 15) * 4 + 12] >> 4) * 4u; }

class PcapReplay : public ::testing::TestWithParam<std::pair<const char*, int>> {
protected:
    void SetUp() override { InitSnifferUnit(); }
    void TearDown() override { InitSnifferUnit(); }
};

TEST_P(PcapReplay, GzipChunkedReplyOfARealServer) {
    int linkType = -1;
    const Datagrams datagrams = ReadPcap(GetParam().first, &linkType);
    EXPECT_EQ(linkType, GetParam().second);
    ASSERT_GE(datagrams.size(), 15u);

    test::Reassembler r("text/xml", "<hunt>");
    Replay(r, datagrams);
    const std::string want = Utf8ToAnsi(ReadFile("gzip_chunked_body.xml"));
    ASSERT_FALSE(want.empty());
    EXPECT_NE(want.find(Utf8ToCp1251("name=\"Зверобой\"")), std::string::npos);
    EXPECT_EQ(r.FResult, want);
    EXPECT_TRUE(r.Terminated());
    EXPECT_EQ(ServerAddr, test::Addr(127, 0, 0, 1));

    // The text/html reply before it on the same connection is dropped without a trace.
    EXPECT_EQ(r.FLog.find("text/html"), std::string::npos);
    EXPECT_TRUE(r.FLog.starts_with("HTTP/1.0 200 OK\r\n") || r.FLog.starts_with("HTTP/1.1 200 OK\r\n")) << r.FLog;
    EXPECT_NE(r.FLog.find("\r\nContent-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"
                          "Content-Encoding: gzip\r\n"),
              std::string::npos);
    EXPECT_NE(r.FLog.find("\r\n\r\nchuncked\r\ngzip\r\n" + want.substr(0, 150) + "..." +
                          std::to_string(want.size()) + "\r\n"),
              std::string::npos);
}

TEST_P(PcapReplay, LossAndReorderingLoseTheReply) {
    const Datagrams datagrams = ReadPcap(GetParam().first);
    // The segments of the xml reply that carry data, after its header segment.
    std::vector<size_t> body;
    bool inXml = false;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const auto& d = datagrams[i];
        const std::string payload(d.end() - static_cast<long>(PayloadSize(d)), d.end());
        if (payload.find("text/xml") != std::string::npos) inXml = true;
        else if (inXml && !payload.empty()) body.push_back(i);
    }
    ASSERT_GE(body.size(), 2u);

    Datagrams lost = datagrams;
    lost.erase(lost.begin() + static_cast<long>(body[0]));
    Datagrams swapped = datagrams;
    std::swap(swapped[body[0]], swapped[body[1]]);
    for (const auto* changed : {&lost, &swapped}) {
        InitSnifferUnit();
        test::Reassembler r("text/xml", "<hunt>");
        Replay(r, *changed);
        EXPECT_EQ(r.FResult, "");
        EXPECT_EQ(ServerAddr, 0u);
    }

    // Once another server is known, nothing of this one is looked at.
    ServerAddr = test::Addr(192, 0, 2, 7);
    test::Reassembler other("text/xml", "<hunt>");
    Replay(other, datagrams);
    EXPECT_EQ(other.FResult, "");
    EXPECT_EQ(other.FLog, "");
}

INSTANTIATE_TEST_SUITE_P(Recordings, PcapReplay,
                         ::testing::Values(std::pair{"loopback_gzip_chunked.pcap", DLT_EN10MB},
                                           std::pair{"cooked_gzip_chunked.pcap", DLT_LINUX_SLL2}),
                         [](const auto& info) { return info.param.second == DLT_EN10MB ? "Ethernet" : "CookedV2"; });

}  // namespace
}  // namespace tarnwick
