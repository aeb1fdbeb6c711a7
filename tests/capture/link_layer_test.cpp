#include "capture/link_layer.h"

#include <pcap/dlt.h>

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kIp = {0x45, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const Bytes kIp6 = {0x60, 0, 0, 0, 0, 0, 0, 0};
const Bytes kMacs(12, 0xAA);

struct Case {
    const char* name;
    int dlt;
    Bytes frame;
    bool ipv4;  // the frame's tail from kIp on is the expected datagram
};

TEST(StripLinkLayer, Table) {
    const Bytes sll(14, 0x01), sll2Rest(18, 0x02);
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
        EXPECT_EQ(ip->data(), c.frame.data() + c.frame.size() - kIp.size()) << c.name;
        EXPECT_EQ(ip->size(), kIp.size()) << c.name;
    }
}

TEST(StripLinkLayer, LengthComesFromTheCaptureNotTheHeader) {
    // A total length of 0 (segmentation offload) and trailing bytes are kept: the whole frame counts.
    Bytes frame = Cat({kMacs, {0x08, 0x00}, kIp, Bytes(1000, 0x55)});
    const auto ip = StripLinkLayer(DLT_EN10MB, frame);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->size(), kIp.size() + 1000);

    Bytes big = Cat({kMacs, {0x08, 0x00}, kIp});
    big.resize(14 + kMaxDatagram);
    EXPECT_TRUE(StripLinkLayer(DLT_EN10MB, big));
    big.push_back(0);
    EXPECT_FALSE(StripLinkLayer(DLT_EN10MB, big));
}

TEST(StripLinkLayer, EndlessTagsEndAtTheFrame) {
    Bytes frame = kMacs;
    for (int i = 0; i < 1000; ++i) frame.insert(frame.end(), {0x81, 0x00, 0x00, 0x01});
    frame.insert(frame.end(), {0x81, 0x00});
    EXPECT_FALSE(StripLinkLayer(DLT_EN10MB, frame));
}

}  // namespace
}  // namespace tarnwick
