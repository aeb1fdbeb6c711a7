/*
 * Checks StripLinkLayer, which takes a capture's link type and frame and returns either a view of
 * the IPv4 datagram inside the frame or nothing. The first two tests build frames from byte pieces
 * with Cat and check where the returned view starts and how long it is. The second test also ties
 * that length to the IP total-length field, where a total of zero means the captured length, up to
 * kMaxDatagram. PaddedFrames passes Ethernet frames through StripLinkLayer into test::Reassembler,
 * as the receive loop does, to show that minimum-frame padding never reaches the reassembled body.
 */
#include "capture/link_layer.h"

#include <pcap/dlt.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "datagram.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 21-byte IPv4 header: version 4 with a 20-byte header, and total length 0, so the whole
// captured rest counts; the bytes after the first four are filler.
const Bytes kIp = {0x45, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
// Only the version nibble 6 matters here: every frame that carries it must be refused.
const Bytes kIp6 = {0x60, 0, 0, 0, 0, 0, 0, 0};
// Destination and source MAC addresses, the 12 bytes before an Ethernet type field.
const Bytes kMacs(12, 0xAA);

struct Case {
    const char* name;
    int dlt;
    Bytes frame;
    bool ipv4;  // the frame's tail from kIp on is the expected datagram
};

TEST(StripLinkLayer, EveryLinkTypeGivesItsIPv4DatagramAndNothingElse) {
    // Cooked v1 puts 14 bytes before its 2-byte protocol field. Cooked v2 starts with the protocol
    // and has 18 more bytes, 20 in all, so "cooked v2 short" (12 bytes) is refused.
    const Bytes sll(14, 0x01), sll2Rest(18, 0x02);
    // Tags 0x8100 and 0x88A8 each add 4 bytes before the next type field; link type 101, as
    // capture files record raw IP, must be accepted like DLT_RAW.
    const Case cases[] = {
        {"ethernet", DLT_EN10MB, Cat({kMacs, {0x08, 0x00}, kIp}), true},
        {"ethernet 802.1Q", DLT_EN10MB, Cat({kMacs, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}, kIp}), true},
        {"ethernet QinQ", DLT_EN10MB,
         Cat({kMacs, {0x88, 0xA8, 0x00, 0x05, 0x81, 0x00, 0x00, 0x06, 0x08, 0x00}, kIp}), true},
        {"ethernet ipv6", DLT_EN10MB, Cat({kMacs, {0x86, 0xDD}, kIp6}), false},
        {"ethernet arp", DLT_EN10MB, Cat({kMacs, {0x08, 0x06}, kIp}), false},
        {"ethernet tag cut short", DLT_EN10MB, Cat({kMacs, {0x81, 0x00, 0x00}}), false},
        {"ethernet header cut short", DLT_EN10MB, Bytes(13, 0), false},
        {"ethernet type but no payload", DLT_EN10MB, Cat({kMacs, {0x08, 0x00}}), false},
        {"ethernet type ipv4, version 6", DLT_EN10MB, Cat({kMacs, {0x08, 0x00}, kIp6}), false},
        {"cooked v1", DLT_LINUX_SLL, Cat({sll, {0x08, 0x00}, kIp}), true},
        {"cooked v1 tagged", DLT_LINUX_SLL, Cat({sll, {0x81, 0x00, 0x00, 0x07, 0x08, 0x00}, kIp}), true},
        {"cooked v1 ipv6", DLT_LINUX_SLL, Cat({sll, {0x86, 0xDD}, kIp6}), false},
        {"cooked v2", DLT_LINUX_SLL2, Cat({{0x08, 0x00}, sll2Rest, kIp}), true},
        {"cooked v2 short", DLT_LINUX_SLL2, Cat({{0x08, 0x00}, Bytes(10, 0)}), false},
        {"cooked v2 ipv6", DLT_LINUX_SLL2, Cat({{0x86, 0xDD}, sll2Rest, kIp6}), false},
        {"raw", DLT_RAW, kIp, true},
        {"raw, file link type 101", 101, kIp, true},
        {"ipv4 link type", DLT_IPV4, kIp, true},
        {"raw ipv6", DLT_RAW, kIp6, false},
        {"raw empty", DLT_RAW, {}, false},
        {"unknown link type", DLT_IEEE802_11, Cat({kMacs, {0x08, 0x00}, kIp}), false},
    };
    for (const auto& c : cases) {
        const auto ip = StripLinkLayer(c.dlt, c.frame);
        ASSERT_EQ(ip.has_value(), c.ipv4) << c.name;
        if (!c.ipv4) continue;
        // Comparing pointers shows the result is a view into the frame that ends where the frame
        // ends, not a copy.
        EXPECT_EQ(ip->data(), c.frame.data() + c.frame.size() - kIp.size()) << c.name;
        EXPECT_EQ(ip->size(), kIp.size()) << c.name;
    }
}

// An IPv4 header of `size` bytes (options and data after the first 20) whose total-length
// field says `total`.
Bytes Ip(size_t size, uint16_t total) {
    Bytes ip(size, 0x55);
    // Version 4 with a header length of 5 words, 20 bytes.
    ip[0] = 0x45;
    // The total length is big-endian: a total of 300 is stored as bytes 0x01, 0x2C.
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    return ip;
}

TEST(StripLinkLayer, TheDatagramIsItsTotalLength) {
    const Bytes eth = Cat({kMacs, {0x08, 0x00}});
    struct LengthCase {
        const char* name;
        Bytes frame;
        std::optional<size_t> length;  // of the datagram handed on; none when dropped
        int dlt = DLT_EN10MB;
    };
    // Behind Ethernet, Ip(1000, 300) yields 300 bytes. A total under 20, or beyond what was
    // captured, drops the datagram, and 0 takes the captured length only up to kMaxDatagram.
    const LengthCase cases[] = {
        {"exact", Cat({eth, Ip(120, 120)}), 120},
        {"padded to 60 bytes", Cat({eth, Ip(40, 40), Bytes(6, 0)}), 40},
        {"trailing bytes", Cat({eth, Ip(1000, 300)}), 300},
        {"header only", Cat({eth, Ip(26, 20)}), 20},
        // Segmentation offload: only then the capture's length counts.
        {"total 0", Cat({eth, Ip(1021, 0)}), 1021},
        {"total 0, largest", Cat({eth, Ip(kMaxDatagram, 0)}), kMaxDatagram},
        {"total 0, too large", Cat({eth, Ip(kMaxDatagram + 1, 0)}), std::nullopt},
        {"largest", Cat({eth, Ip(kMaxDatagram, 65535)}), kMaxDatagram},
        {"long frame, short datagram", Cat({eth, Ip(kMaxDatagram + 100, 60)}), 60},
        {"total below a header", Cat({eth, Ip(60, 19)}), std::nullopt},
        {"total 1", Cat({eth, Ip(60, 1)}), std::nullopt},
        {"total beyond the capture", Cat({eth, Ip(100, 101)}), std::nullopt},
        {"raw, trailing bytes", Ip(46, 41), 41, DLT_RAW},
        {"cooked v2, padded", Cat({{0x08, 0x00}, Bytes(18, 2), Ip(40, 40), Bytes(6, 0)}), 40, DLT_LINUX_SLL2},
    };
    for (const auto& c : cases) {
        const auto ip = StripLinkLayer(c.dlt, c.frame);
        ASSERT_EQ(ip.has_value(), c.length.has_value()) << c.name;
        if (!ip) continue;
        EXPECT_EQ(ip->size(), *c.length) << c.name;
        // After trimming, the view must still begin at the IP header.
        EXPECT_EQ((*ip)[0], 0x45) << c.name;
    }
}

// Frames as a NIC delivers them: every one shorter than 60 bytes carries zero padding, which
// must never reach the reply as data.
class PaddedFrames : public ::testing::Test {
protected:
    // InitSnifferUnit runs before and after each test, and again before each case, so every case
    // starts from the state it sets.
    void SetUp() override { InitSnifferUnit(); }
    void TearDown() override { InitSnifferUnit(); }

    // Through the link layer into the reassembly, as the receive loop does; returns the
    // length of the datagram handed on.
    static size_t Deliver(test::Reassembler& r, const test::Segment& s) {
        const Bytes frame = test::EthernetFrame(test::Datagram(s));
        const auto ip = StripLinkLayer(DLT_EN10MB, frame);
        // A dropped frame reports 0, which no datagram with headers can equal.
        if (!ip) return 0;
        try {
            // Feed takes its own vector, so the view is copied into one.
            r.Feed(Bytes(ip->begin(), ip->end()));
        } catch (const std::exception&) {
            // The receive loop discards it; the result shows what is left.
        }
        return ip->size();
    }
};

// 42 is 0x2a, the chunk size written in the chunked case.
const std::string kXml = "<?xml version=\"1.0\"?><hunt><farm /></hunt>";  // 42 bytes

TEST_F(PaddedFrames, ReplyComesOutUnchanged) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    const std::string sized = head + "Content-Length: 42\r\n\r\n";
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    using test::Segment;
    struct PaddedCase {
        const char* name;
        std::vector<Segment> segments;
        std::vector<size_t> small;  // the datagram lengths of the frames that were padded
    };
    const uint32_t s = 1000;
    // The sequence number of the byte that follows `before`, counted from s; for example,
    // at("abc") is 1003.
    const auto at = [&](const std::string& before) { return static_cast<uint32_t>(s + before.size()); };
    const PaddedCase cases[] = {
        {"closing chunk alone",
         {{.Seq = s, .Payload = chunked + "2a\r\n" + kXml + "\r\n"},
          {.Seq = at(chunked + "2a\r\n" + kXml + "\r\n"), .Payload = "0\r\n\r\n"}},
         {45}},
        {"pure ack from the server mid-reply",
         {{.Seq = s, .Payload = sized + kXml.substr(0, 20)},
          {.Seq = at(sized + kXml.substr(0, 20))},
          {.Seq = at(sized + kXml.substr(0, 20)), .Payload = kXml.substr(20)}},
         {40}},
        {"3-byte last segment",
         {{.Seq = s, .Payload = sized + kXml.substr(0, 39)}, {.Seq = at(sized + kXml.substr(0, 39)), .Payload = kXml.substr(39)}},
         {43}},
        {"3-byte last segment with fin",
         {{.Seq = s, .Payload = head + "\r\n" + kXml.substr(0, 39)},
          {.Seq = at(head + "\r\n" + kXml.substr(0, 39)), .Payload = kXml.substr(39), .Fin = true}},
         {43}},
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        test::Reassembler r;
        std::vector<size_t> small;
        for (const auto& seg : c.segments) {
            const size_t length = Deliver(r, seg);
            // Each segment carries 20 IP and 20 TCP header bytes, so any length above 40 + payload
            // would mean padding was taken as data.
            EXPECT_EQ(length, 40 + seg.Payload.size()) << c.name;
            // The 14-byte Ethernet header plus fewer than 46 bytes falls below the 60-byte minimum
            // frame, so these frames were padded; the 5-byte closing chunk gives 45.
            if (length < 46) small.push_back(length);
        }
        EXPECT_EQ(small, c.small) << c.name;
        // The body must match kXml exactly, with no zero bytes from padding appended.
        EXPECT_EQ(r.FResult, kXml) << c.name;
        // The reply must be seen as complete, whether by its length, its closing chunk or a FIN.
        EXPECT_TRUE(r.Terminated()) << c.name;
    }
}

TEST(StripLinkLayer, EndlessTagsEndAtTheFrame) {
    Bytes frame = kMacs;
    // 1000 complete 4-byte 802.1Q tags end in a bare 0x8100 type with no tag body, so the frame
    // stops mid-tag; refusing it shows the tag loop stops at the frame's end.
    for (int i = 0; i < 1000; ++i) frame.insert(frame.end(), {0x81, 0x00, 0x00, 0x01});
    frame.insert(frame.end(), {0x81, 0x00});
    EXPECT_FALSE(StripLinkLayer(DLT_EN10MB, frame));
}

}  // namespace
}  // namespace tarnwick
