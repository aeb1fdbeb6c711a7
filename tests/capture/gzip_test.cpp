/*
 * Tests GUnzipString, the TGUnzipStream reader, Crc32 and the TGZipStrClass base on members built
 * by gzip_support.h. GUnzipString must decode a member, pass input through unchanged when it does
 * not begin with the two gzip magic bytes, ignore bytes after a member, raise "gzclose error!" for
 * any damaged or cut member without assigning output, and raise EGZipTooLarge past a size bound.
 * The stream tests show reads raising zlib's message on invalid deflate data, and Close raising
 * for a stream that never reached a whole trailer.
 */
#include "capture/gzip.h"

#include <gtest/gtest.h>

#include "gzip_support.h"

namespace tarnwick {
namespace {

using test::Gzip;
using test::GzipOptions;

// For i from 0 the letters run a, h, o, v, c; every 13 characters the i / 13 term shifts the cycle
// by one, so the text is no plain period-26 repetition.
std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
    return s;
}

// The error text GUnzipString raises, or "" when it succeeds (then `out` holds the result).
std::string Unzip(const std::string& data, std::string& out) {
    try {
        out = GUnzipString(data);
        return "";
    } catch (const EGZipError& e) {
        return e.what();
    }
}

TEST(GUnzipString, DecodesAndPassesThrough) {
    const std::string xml = "<?xml version=\"1.0\"?><hunt><farm/></hunt>";
    struct Case { const char* name; std::string data, want; };
    // Input passes through when empty, plain text, or when 0x1F is followed by anything but 0x8B;
    // flags 0x03 set the header-CRC bit, whose two bytes are skipped unchecked, and the text bit.
    const Case cases[] = {
        {"empty", "", ""},
        {"plain xml passes", xml, xml},
        {"1F then another byte passes", std::string("\x1f\x8c rest", 7), std::string("\x1f\x8c rest", 7)},
        {"binary passes", std::string("\x00\x1f\x8b", 3), std::string("\x00\x1f\x8b", 3)},
        {"member of xml", Gzip(xml), xml},
        {"member of nothing", Gzip(""), ""},
        {"1023 bytes", Gzip(Text(1023)), Text(1023)},
        {"1024 bytes", Gzip(Text(1024)), Text(1024)},
        {"1025 bytes", Gzip(Text(1025)), Text(1025)},
        {"2048 bytes", Gzip(Text(2048)), Text(2048)},
        {"200 KiB", Gzip(Text(200 * 1024)), Text(200 * 1024)},
        {"name and comment", Gzip(xml, {.flags = 0x18, .name = "body.xml", .comment = "c"}), xml},
        {"long extra field", Gzip(xml, {.flags = 0x04, .extra = std::string(300, '\0')}), xml},
        {"header crc unchecked, text bit ignored", Gzip(xml, {.flags = 0x03}), xml},
        {"every optional field", Gzip(xml, {.flags = 0x1f, .extra = "xx", .name = "n", .comment = "c"}), xml},
        {"bytes after the member are ignored", Gzip(xml) + "garbage", xml},
    };
    for (const auto& c : cases) {
        std::string out = "unset";
        EXPECT_EQ(Unzip(c.data, out), "") << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST(GUnzipString, DamagedMembersFailAtClose) {
    const std::string good = Gzip(Text(5000));
    // Flag bits 0x20 to 0x80 are reserved in the gzip format and 8 is its only method, so each of
    // these members is refused.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"crc altered", Gzip(Text(5000), {.crcDelta = 1})},
        {"length altered", Gzip(Text(5000), {.lengthDelta = 1})},
        {"method 7", Gzip("x", {.method = 7})},
        {"flag bit 5", Gzip("x", {.flags = 0x20})},
        {"flag bit 6", Gzip("x", {.flags = 0x40})},
        {"flag bit 7", Gzip("x", {.flags = 0x80})},
        {"lone 1F", "\x1f"},
        {"name never ends", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03name", 14)},
        {"deflate data invalid", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff\xff", 14)},
    };
    // Cut anywhere: inside the header, the deflate data and the trailer.
    for (size_t len : {size_t{2}, size_t{5}, size_t{10}, size_t{11}, good.size() / 2, good.size() - 8,
                       good.size() - 5, good.size() - 1})
        cases.emplace_back("cut at " + std::to_string(len), good.substr(0, len));
    // Cuts at 2, 5 and 10 end in or just after the ten-byte header, 11 inside the deflate data,
    // size minus 8 before the trailer, minus 5 inside the CRC and minus 1 inside the length; each
    // fails like an altered trailer, and out keeping "unset" shows nothing was assigned.
    for (const auto& [name, data] : cases) {
        std::string out = "unset";
        EXPECT_EQ(Unzip(data, out), "gzclose error!") << name;
        EXPECT_EQ(out, "unset") << name;
    }
}

TEST(GUnzipString, BoundOnInflatedSize) {
    // Three MiB of zeros deflate to under 10000 bytes, so only the inflated size can trip the
    // bound; it is inclusive, as exactly 3 << 20 bytes pass and a bound one lower throws.
    const std::string zeros(3 << 20, '\0');
    const std::string member = Gzip(zeros);
    EXPECT_LT(member.size(), 10000u);
    EXPECT_EQ(GUnzipString(member, 3 << 20), zeros);
    EXPECT_THROW(GUnzipString(member, (3 << 20) - 1), EGZipTooLarge);

    // By default a body stops at 4 MiB, the bound of a reply.
    const std::string four(4 << 20, ' ');
    EXPECT_EQ(GUnzipString(Gzip(four)), four);
    EXPECT_THROW(GUnzipString(Gzip(four + ' ')), EGZipTooLarge);
}

TEST(TGUnzipStream, ReadsReportDamageAndSeekTellsTheTotalAsked) {
    TMemoryStream source(Gzip("abc"));
    TGUnzipStream stream(&source);
    char buf[1024];
    EXPECT_EQ(stream.Read(buf, 1024), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(stream.Read(buf, 1024), 0);
    EXPECT_EQ(stream.Read(buf, 1024), 0);
    // 3072 is the total of the three 1024-byte reads asked for, not the 3 bytes delivered.
    EXPECT_EQ(stream.Seek(0, TStream::soFromBeginning), 3072);
    EXPECT_EQ(stream.Write("x", 1), 0);
    EXPECT_NO_THROW(stream.Close());
    EXPECT_EQ(source.Data(), Gzip("abc"));  // the source stays whole and the caller's

    // Invalid deflate data: the read raises zlib's message; a bad header has none of its own.
    TMemoryStream bad(std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff\xff", 14));
    TGUnzipStream badStream(&bad);
    try {
        badStream.Read(buf, 1024);
        ADD_FAILURE() << "no error";
    } catch (const EGZipError& e) {
        EXPECT_EQ(std::string(e.what()), "Stream: invalid block type");
    }
    EXPECT_THROW(badStream.Close(), EGZipError);

    TMemoryStream badHeader(std::string("\x1f\x8b\x09", 3));
    TGUnzipStream badHeaderStream(&badHeader);
    try {
        badHeaderStream.Read(buf, 10);
        ADD_FAILURE() << "no error";
    } catch (const EGZipError& e) {
        EXPECT_EQ(std::string(e.what()), "Stream: data error");
    }

    // Data that end inside the deflate data: reads deliver what there was, then 0.
    const std::string member = Gzip(Text(100000));
    TMemoryStream cut(member.substr(0, member.size() / 2));
    TGUnzipStream cutStream(&cut);
    std::string got;
    for (int32_t n; (n = cutStream.Read(buf, 1024)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, Text(100000).substr(0, got.size()));
    EXPECT_EQ(cutStream.Read(buf, 1024), 0);
    // A cut member ends quietly on Read yet fails at Close, matching GUnzipString's error raised
    // at close.
    EXPECT_THROW(cutStream.Close(), EGZipError);
}

TEST(Crc32, SameAsZlibAtEveryLengthAndAlignment) {
    std::string data(100000, '\0');
    uint32_t x = 1;
    // A 32-bit linear congruential step fills the data, taking bits 24 to 31 of each state, so the
    // bytes are the same on every run.
    for (char& c : data) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    // Offsets 0 to 15 and lengths 0 to 299, from a nonzero starting value, compare every start
    // alignment within 16 bytes and every short length, zero included, against zlib's crc32.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length < 300; ++length) {
            const auto* p = reinterpret_cast<const Bytef*>(data.data() + offset);
            ASSERT_EQ(Crc32(0xA5A5A5A5u, p, length), crc32(0xA5A5A5A5u, p, static_cast<uInt>(length)))
                << offset << " " << length;
        }
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    EXPECT_EQ(Crc32(0, p, data.size()), crc32(0, p, static_cast<uInt>(data.size())));
    // Passing the first result as the starting value for the remaining bytes must equal one pass
    // over all 100000: Crc32 continues a running CRC as zlib does.
    EXPECT_EQ(Crc32(Crc32(0, p, 777), p + 777, data.size() - 777), crc32(0, p, static_cast<uInt>(data.size())));
}

TEST(TGZipStrClass, BaseDeliversNothing) {
    TMemoryStream source("data");
    TGZipStrClass base(&source);
    char buf[8];
    EXPECT_EQ(base.Read(buf, 8), 0);
    EXPECT_EQ(base.Write(buf, 8), 0);
    EXPECT_EQ(base.Seek(5, TStream::soFromCurrent), 0);
    EXPECT_NO_THROW(base.Close());
}

}  // namespace
}  // namespace tarnwick
