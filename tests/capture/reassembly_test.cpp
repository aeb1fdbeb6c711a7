/*
 * Tests for the reply reassembly, driven through test::Reassembler: each test builds HTTP reply
 * text with the helpers below, feeds it as TCP segments (Segment) or raw datagrams, and checks the
 * matched body (FResult), the log (FLog), the sequence state (FNextSeq, FBody, FMissCount) and the
 * learned ServerAddr. ServerAddr and the rest of the unit's state are reset by InitSnifferUnit,
 * which the fixture calls around every test. Looping tests also call it before each case, so that
 * a server learned or a capture ended in one case does not filter the next. FeedReplies feeds
 * whole replies in fixed-size segments and reports when the first one was dropped.
 */
#include <gtest/gtest.h>

#include <random>

#include "text/cp1251.h"
#include "capture/gzip.h"
#include "text/str_utils.h"
#include "datagram.h"
#include "gzip_support.h"

namespace tarnwick {
namespace {

using test::Addr;
using test::Reassembler;
using test::Segment;

// The Content-Length: 42 literals in the tests below depend on this length.
const std::string kXml = "<?xml version=\"1.0\"?><hunt><farm /></hunt>";  // 42 bytes

// Each header line passed in must end with CRLF; the CRLF added here is the empty line that closes
// the header block, and the body follows unchanged with no framing.
std::string Reply(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

// Content-Length counts bytes of the body as given, so kXml yields "Content-Length: 42"; the
// Utf8Bodies test passes a type with a charset.
std::string WithLength(const std::string& body, const std::string& type = "text/xml") {
    return Reply("Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// Cuts the body into parts of `chunk` bytes, each prefixed by its size in hex, then adds the final
// "0" line and empty line; kXml with chunk 10 gives four chunks of "a" and one of "2". An empty
// body gives only "0\r\n\r\n".
std::string Chunked(const std::string& body, size_t chunk) {
    std::string out;
    char size[16];
    for (size_t at = 0; at < body.size(); at += chunk) {
        const std::string part = body.substr(at, chunk);
        // Lower-case hex without leading zeros: a part of 300 bytes is written as "12c".
        snprintf(size, sizeof size, "%zx", part.size());
        out += size + std::string("\r\n") + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

class Reassembly : public ::testing::Test {
protected:
    void SetUp() override { InitSnifferUnit(); }
    void TearDown() override { InitSnifferUnit(); }
};

// 0x01020304 read back to front is 0x04030201.
TEST_F(Reassembly, SwapDWordReversesBytes) {
    EXPECT_EQ(SwapDWord(0x01020304u), 0x04030201u);
    EXPECT_EQ(SwapDWord(0xFF000080u), 0x800000FFu);
}

// No Source is set, and the test expects the server learned from this segment to be 10.0.0.1. The
// log holds the header block, then the body's start, "..." and the body's length in bytes.
TEST_F(Reassembly, WholeReplyInOneSegment) {
    Reassembler r;
    const std::string reply = WithLength(kXml);
    r.Feed(Segment{.Seq = 5000, .Payload = reply});
    EXPECT_EQ(r.FResult, kXml);
    EXPECT_TRUE(r.Terminated());
    EXPECT_EQ(ServerAddr, Addr(10, 0, 0, 1));
    EXPECT_EQ(r.FLog, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 42\r\n\r\n" + kXml +
                          "...42\r\n");
}

// The body is 306 bytes ("<hunt>" plus 300), but only its first 150 characters go into the log
// before "...306".
TEST_F(Reassembly, MatchLineHoldsTheFirst150Characters) {
    Reassembler r;
    const std::string body = "<hunt>" + std::string(300, 'x');
    r.Feed(Segment{.Payload = WithLength(body)});
    ASSERT_EQ(r.FResult, body);
    EXPECT_TRUE(r.FLog.ends_with("\r\n\r\n" + body.substr(0, 150) + "...306\r\n"));
}

// The splits fall in the status line (4), a header line (20), the four bytes of the empty line
// (end to end+3), the first body byte (end+4) and inside the body (end+10).
TEST_F(Reassembly, HeaderBlockSplitAnywhereComesOutWhole) {
    const std::string reply = WithLength(kXml);
    const size_t end = reply.find("\r\n\r\n");
    // Every split inside the status line, the headers, the empty line itself and the body.
    for (size_t split : {size_t{4}, size_t{20}, end, end + 1, end + 2, end + 3, end + 4, end + 10}) {
        InitSnifferUnit();
        Reassembler r;
        r.Feed(Segment{.Seq = 100, .Payload = reply.substr(0, split)});
        EXPECT_TRUE(r.FResult.empty()) << split;
        // The second segment starts where the first ended, so it is taken in sequence.
        r.Feed(Segment{.Seq = static_cast<uint32_t>(100 + split), .Payload = reply.substr(split)});
        EXPECT_EQ(r.FResult, kXml) << split;
        EXPECT_EQ(r.FHeaders->Count(), 3) << split;
        EXPECT_TRUE(r.FLog.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 42\r\n\r\n<?xml"))
            << split;
    }
}

// The header name matches in any case and with no blank after the colon, but the type must match
// in its case. Only the first Content-Type line is compared, and an empty wanted type matches
// nothing. A mismatch leaves no trace and no learned server.
TEST_F(Reassembly, TheFirstContentTypeLineMustHoldTheTypeInItsCase) {
    struct Case { std::string headerLines, contentType; bool match; };
    const Case cases[] = {
        {"Content-Type: text/xml; charset=utf-8\r\n", "text/xml", true},
        {"content-type:text/xml\r\n", "text/xml", true},
        {"Content-Type: TEXT/XML\r\n", "text/xml", false},
        {"X-Other: text/xml\r\n", "text/xml", false},
        {"Content-Type: text/html\r\nContent-Type: text/xml\r\n", "text/xml", false},  // first line counts
        {"Content-Type: text/xml\r\n", "", false},
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        Reassembler r(c.contentType);
        r.Feed(Segment{.Seq = 7, .Payload = Reply(c.headerLines + "Content-Length: 42\r\n", kXml)});
        EXPECT_EQ(r.FResult.empty(), !c.match) << c.headerLines;
        if (c.match) continue;
        EXPECT_EQ(r.FNextSeq, 0u) << c.headerLines;  // idle at once
        EXPECT_EQ(r.FLog, "") << c.headerLines;      // nothing of it logged
        EXPECT_EQ(ServerAddr, 0u);
    }
}

// The marker is a case-sensitive substring of the body: "farm" matches kXml through "<farm />" yet
// sets no ServerAddr, and an empty marker matches nothing.
TEST_F(Reassembly, TheMarkerMatchesCaseSensitiveAndOnlyHuntTeachesTheServer) {
    struct Case { std::string marker; bool match; bool learnsServer; };
    const Case cases[] = {
        {"<hunt>", true, true}, {"farm", true, false}, {"<HUNT>", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        Reassembler r("text/xml", c.marker);
        r.Feed(Segment{.Seq = 7, .Payload = WithLength(kXml)});
        EXPECT_EQ(r.FResult.empty(), !c.match) << c.marker;
        EXPECT_EQ(r.Terminated(), c.match) << c.marker;
        EXPECT_EQ(ServerAddr != 0, c.learnsServer) << c.marker;
        if (!c.match) {
            // Dropped after its header lines were logged; the capture goes on.
            EXPECT_EQ(r.FNextSeq, 0u);
            EXPECT_EQ(r.FBody, "");
            EXPECT_TRUE(r.FLog.ends_with("Content-Length: 42\r\n\r\n")) << c.marker;
        }
    }
}

// The first segment carries firstBody bytes of a 1200-byte body. "0", "abc" and "-5" complete at
// once with the 5 bytes that came. Blanks never complete by length. "1000" waits until 1000 bytes
// are in, and "1 000" completes once 1000 bytes arrive.
TEST_F(Reassembly, ContentLengthRule) {
    struct Case { std::string length; size_t firstBody; bool completesFirst; };
    const Case cases[] = {
        {"0", 5, true}, {"abc", 5, true}, {"-5", 5, true}, {"  ", 5, false},
        {"1000", 999, false}, {"1000", 1000, true}, {"1 000", 1000, true},
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        Reassembler r("text/xml", "<h");
        const std::string body = "<h" + std::string(1198, 'b');  // 1200 bytes in all
        const std::string head = Reply("Content-Type: text/xml\r\nContent-Length: " + c.length + "\r\n", "");
        r.Feed(Segment{.Seq = 1, .Payload = head + body.substr(0, c.firstBody)});
        if (c.completesFirst) {
            // The body holds whatever the completing segment carried.
            EXPECT_EQ(r.FResult, body.substr(0, c.firstBody)) << c.length;
            continue;
        }
        EXPECT_EQ(r.FResult, "") << c.length;
        // Continues right after the first segment's payload: 1 plus the header text plus the body
        // bytes already fed.
        r.Feed(Segment{.Seq = static_cast<uint32_t>(1 + head.size() + c.firstBody), .Payload = body.substr(c.firstBody)});
        // 1000 announced, 1200 arrived: all 1200 stay. Without a length nothing completes.
        EXPECT_EQ(r.FResult, c.length == "  " ? "" : body) << c.length;
    }
}

// The Transfer-Encoding value is recognised with blanks around it. Hex sizes take upper case and
// leading zeros. A chunk extension, a blank before the size, a trailer line, a body with no data
// chunk, a size beyond 32 bits, a size past the end and bytes after the end each raise
// EConvertError.
TEST_F(Reassembly, ChunkedBodies) {
    struct Case { std::string body; bool ok; std::string decoded; };
    const Case cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", true, "hello"},
        {"5\r\nhe<h>\r\n3\r\nabc\r\n0\r\n\r\n", true, "he<h>abc"},
        {"A\r\n012345678h\r\n0\r\n\r\n", true, "012345678h"},
        {"0005\r\nhello\r\n0\r\n\r\n", true, "hello"},
        {"5;x=1\r\nhello\r\n0\r\n\r\n", false, ""},
        {" 5\r\nhello\r\n0\r\n\r\n", false, ""},
        {"5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", false, "hello"},
        {"0\r\n\r\n", false, ""},
        {"100000000\r\nhello\r\n0\r\n\r\n", false, ""},        // beyond 32 bits
        {"ffffffff\r\nhello\r\n0\r\n\r\n", false, "hello\r\n0\r\n\r\n"},  // size past the end
        {"5\r\nhello\r\n0\r\n\r\nmore", false, "hello"},       // bytes behind the end
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        Reassembler r("text/xml", "h");
        const std::string reply = Reply("Content-Type: text/xml\r\nTransfer-Encoding:  chunked \r\n", c.body);
        if (c.ok) {
            r.Feed(Segment{.Seq = 9, .Payload = reply});
            EXPECT_EQ(r.FResult, c.decoded) << c.body;
            EXPECT_NE(r.FLog.find("\r\n\r\nchuncked\r\n"), std::string::npos) << c.body;
            continue;
        }
        // FIN completes even those that lack the "0" line and the empty line right at the end.
        EXPECT_THROW(r.Feed(Segment{.Seq = 9, .Payload = reply, .Fin = true}), EConvertError) << c.body;
        // The error leaves the reply where it arose: not idle, the body as far as decoded.
        EXPECT_EQ(r.FResult, "");
        // The sequence number stays at the failing segment's start, 9, instead of advancing past
        // its payload.
        EXPECT_EQ(r.FNextSeq, 9u) << c.body;
        EXPECT_EQ(r.FBody, c.decoded) << c.body;
        EXPECT_TRUE(r.FLog.ends_with("chuncked\r\n")) << c.body;
        // So a new reply cannot start until 11 segments out of sequence abandon this one.
        for (int i = 0; i < 11; ++i) r.Feed(Segment{.Seq = 100000, .Payload = "HTTP/1.1 200 OK\r\n"});
        EXPECT_EQ(r.FNextSeq, 0u);
        // Sequence 500 is unrelated to the abandoned reply; a text starting with "HTTP" is taken
        // as a new reply once the capture is idle.
        r.Feed(Segment{.Seq = 500, .Payload = WithLength("<h>")});
        EXPECT_EQ(r.FResult, "<h>") << c.body;
    }
}

// Splits the final "0\r\n\r\n" one to four bytes before its end; neither half completes on its
// own, but together they do.
TEST_F(Reassembly, ChunkedEndSplitBetweenSegmentsCompletesWithTheSecond) {
    const std::string reply = Reply("Content-Type: text/xml\r\nTransfer-Encoding: chunked\r\n",
                                    Chunked(kXml, 10));
    for (size_t back = 1; back <= 4; ++back) {
        InitSnifferUnit();
        Reassembler r;
        const size_t split = reply.size() - back;
        r.Feed(Segment{.Seq = 1, .Payload = reply.substr(0, split)});
        EXPECT_EQ(r.FResult, "") << back;
        r.Feed(Segment{.Seq = static_cast<uint32_t>(1 + split), .Payload = reply.substr(split)});
        EXPECT_EQ(r.FResult, kXml) << back;
    }
}

// Without a length or chunking the body runs until the connection ends. FeedText feeds the reply
// from sequence 42 in 10-byte segments and returns the number that follows it.
TEST_F(Reassembly, EndOfConnectionCompletesTheReply) {
    Reassembler r;
    const std::string reply = Reply("Content-Type: text/xml\r\n", kXml);
    uint32_t next = r.FeedText(42, reply, 10);
    EXPECT_EQ(r.FResult, "");
    EXPECT_EQ(r.FNextSeq, next);
    // An empty segment with FIN, in sequence, completes the body as it stands.
    r.Feed(Segment{.Seq = next, .Payload = "", .Fin = true});
    EXPECT_EQ(r.FResult, kXml);
}

TEST_F(Reassembly, FinBeforeTheHeaderEndsTestsTheHeaderText) {
    // Without its empty line the whole text is the body, and only the marker is tested.
    Reassembler r;
    r.Feed(Segment{.Seq = 3, .Payload = "HTTP/1.1 200 OK\r\nX: <hunt>", .Fin = true});
    EXPECT_EQ(r.FResult, "HTTP/1.1 200 OK\r\nX: <hunt>");
    // 26 is the length of the whole text: 17 bytes of status line and 9 of "X: <hunt>".
    EXPECT_EQ(r.FLog, "HTTP/1.1 200 OK\r\nX: <hunt>...26\r\n");
}

// IP and TCP options lengthen their headers by 4 bytes per word (up to 40 each here), so the
// payload starts later in the datagram.
TEST_F(Reassembly, OptionsMoveThePayload) {
    for (auto [ipWords, tcpWords] : {std::pair{0, 3}, std::pair{2, 0}, std::pair{10, 10}}) {
        InitSnifferUnit();
        Reassembler r;
        const std::string reply = Reply("Content-Type: text/xml\r\nContent-Length: 42\r\n", "");
        r.Feed(Segment{.Seq = 10, .Payload = reply, .IpOptionWords = ipWords, .TcpOptionWords = tcpWords});
        EXPECT_EQ(r.FNextSeq, 10 + reply.size());  // only the payload advances
        r.Feed(Segment{.Seq = static_cast<uint32_t>(10 + reply.size()), .Payload = kXml,
                       .IpOptionWords = ipWords, .TcpOptionWords = tcpWords});
        EXPECT_EQ(r.FResult, kXml);
    }
}

// Ten segments with a wrong number between the two parts of the body are passed over; an eleventh
// abandons the reply, empties its body and leaves the capture idle.
TEST_F(Reassembly, MissesInARow) {
    const std::string reply = Reply("Content-Type: text/xml\r\nContent-Length: 42\r\n", "");
    for (int misses : {10, 11}) {
        InitSnifferUnit();
        Reassembler r;
        r.Feed(Segment{.Seq = 1, .Payload = reply});
        const uint32_t next = static_cast<uint32_t>(1 + reply.size());
        r.Feed(Segment{.Seq = next, .Payload = kXml.substr(0, 10)});
        // next + 99999 is never the expected number, so each of these counts as a miss.
        for (int i = 0; i < misses; ++i) r.Feed(Segment{.Seq = next + 99999, .Payload = "x"});
        r.Feed(Segment{.Seq = next + 10, .Payload = kXml.substr(10)});
        if (misses == 10) {
            EXPECT_EQ(r.FResult, kXml);
            continue;
        }
        EXPECT_EQ(r.FResult, "");
        EXPECT_EQ(r.FNextSeq, 0u);
        EXPECT_EQ(r.FBody, "");
        // A reply at any sequence number starts afresh once the capture is idle.
        r.Feed(Segment{.Seq = 77, .Payload = WithLength(kXml)});  // a new reply is taken up
        EXPECT_EQ(r.FResult, kXml);
    }
}

TEST_F(Reassembly, SequenceNumbersWrap) {
    Reassembler r;
    const std::string reply = WithLength(kXml);
    const uint32_t start = 0xFFFFFFFFu - 20;
    // start is 20 below the top of the 32-bit range, so the 16-byte segments cross from 0xFFFFFFFF
    // to 0; the expected end wraps the same way.
    const uint32_t next = r.FeedText(start, reply, 16);  // crosses the wrap
    EXPECT_EQ(next, static_cast<uint32_t>(start + reply.size()));
    EXPECT_EQ(r.FResult, kXml);

    // A reply whose next number is exactly 0 counts as idle: a segment numbered 0 is still
    // taken in sequence, but one beginning with "HTTP" starts a new reply.
    InitSnifferUnit();
    Reassembler idle;
    const std::string head = Reply("Content-Type: text/xml\r\nContent-Length: 42\r\n", "");
    // 0 minus the header length wraps, so that the header ends exactly at sequence 0 and the
    // expected number becomes 0.
    idle.Feed(Segment{.Seq = static_cast<uint32_t>(0u - head.size()), .Payload = head});
    EXPECT_EQ(idle.FNextSeq, 0u);
    idle.Feed(Segment{.Seq = 0, .Payload = kXml.substr(0, 20)});
    EXPECT_EQ(idle.FNextSeq, 20u);
    EXPECT_EQ(idle.FBody, kXml.substr(0, 20));

    Reassembler restart;
    restart.Feed(Segment{.Seq = static_cast<uint32_t>(0u - head.size()), .Payload = head});
    restart.Feed(Segment{.Seq = 5555, .Payload = WithLength(kXml)});
    EXPECT_EQ(restart.FResult, kXml);
}

// Every case is sent with charset=utf-8 in Content-Type, yet only an encoding="utf-8" text in the
// body, lower case with double quotes and found anywhere, converts it. A two-byte UTF-8 sequence
// becomes one CP1251 byte. Single quotes, "UTF-8" or windows-1251 leave the bytes unchanged.
TEST_F(Reassembly, Utf8Bodies) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case { std::string body; std::string result; };
    const Case cases[] = {
        {decl + "<hunt name=\"Ромашка\"/>", decl + "<hunt name=\"" + Utf8ToCp1251("Ромашка") + "\"/>"},
        {decl + "<hunt/>\xD0", ""},  // cut short: the body empties and is dropped
        {"<!-- a-b --><hunt n=\"\xD0\x9F\"/><?xml encoding=\"utf-8\"?>",  // anywhere in the body
         "<!-- a-b --><hunt n=\"\xCF\"/><?xml encoding=\"utf-8\"?>"},
        {"encoding=\"utf-8\"<hunt n=\"\xD0\x9F\"/>", "encoding=\"utf-8\"<hunt n=\"\xCF\"/>"},
        {"<?xml encoding=\"windows-1251\"?><hunt n=\"\xD0\xEE\"/>", "<?xml encoding=\"windows-1251\"?><hunt n=\"\xD0\xEE\"/>"},
        {"<?xml encoding='utf-8'?><hunt n=\"\xD0\"/>", "<?xml encoding='utf-8'?><hunt n=\"\xD0\"/>"},
        {"<?xml encoding=\"UTF-8\"?><hunt n=\"\xD0\"/>", "<?xml encoding=\"UTF-8\"?><hunt n=\"\xD0\"/>"},
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        Reassembler r("text/xml", "<hunt");
        // No Seq is given; a reply that starts with "HTTP" is taken up while the capture is idle.
        r.Feed(Segment{.Payload = WithLength(c.body, "text/xml; charset=utf-8")});
        EXPECT_EQ(r.FResult, c.result) << c.body;
        if (c.result.empty()) {
            EXPECT_EQ(r.FNextSeq, 0u);
        }
    }
}

TEST_F(Reassembly, GzipAndChunked) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><hunt>";
    // Each item repeats a Cyrillic name, so the expected result is the whole body converted to the
    // ANSI code page.
    for (int i = 0; i < 300; ++i) body += "<item name=\"Зверобой\" x=\"" + std::to_string(i) + "\"/>";
    body += "</hunt>";
    const std::string reply = Reply(
        "Content-Type: text/xml\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n",
        Chunked(test::Gzip(body), 300));
    Reassembler r;
    // 1448-byte segments, so chunk framing and gzip data fall across segment ends.
    r.FeedText(1, reply, 1448);
    EXPECT_EQ(r.FResult, Utf8ToAnsi(body));
    EXPECT_NE(r.FLog.find("\r\n\r\nchuncked\r\ngzip\r\n<?xml"), std::string::npos);

    // Damaged gzip data: an error, nothing matched, the reply stays where the error arose.
    InitSnifferUnit();
    Reassembler bad;
    std::string member = test::Gzip(body);
    // A gzip member ends with 4 bytes of CRC-32 and then 4 bytes of length, so size-6 lies inside
    // the CRC.
    member[member.size() - 6] ^= 1;  // CRC-32
    const std::string badReply = Reply("Content-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                           std::to_string(member.size()) + "\r\n", member);
    EXPECT_THROW(bad.Feed(Segment{.Seq = 1, .Payload = badReply}), EGZipError);
    EXPECT_EQ(bad.FResult, "");
    // The failing segment's start, 1, is kept, and FBody holds the compressed member as received.
    EXPECT_EQ(bad.FNextSeq, 1u);
    EXPECT_EQ(bad.FBody, member);
    EXPECT_TRUE(bad.FLog.ends_with("gzip\r\n"));

    // gzip named but the body is not gzip: taken as it is.
    InitSnifferUnit();
    Reassembler plain;
    plain.Feed(Segment{.Payload = Reply("Content-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: 42\r\n", kXml)});
    EXPECT_EQ(plain.FResult, kXml);
}

// Inside the braces the first capture learns the server, and that Reassembler is gone before the
// second starts, while ServerAddr stays set.
TEST_F(Reassembly, LearnedServerFiltersLaterCaptures) {
    const uint32_t server = Addr(192, 0, 2, 7), me = Addr(192, 0, 2, 1);
    {
        Reassembler first;
        // Our own outgoing segments count as out of sequence while the server is unknown.
        first.Feed(Segment{.Seq = 1, .Payload = WithLength(kXml).substr(0, 30), .Source = server});
        first.Feed(Segment{.Seq = 999, .Payload = "GET / HTTP/1.1\r\n", .Source = me});
        // The outgoing segment from `me` does not carry the expected number, so it counts as one
        // miss.
        EXPECT_EQ(first.FMissCount, 1);
        first.Feed(Segment{.Seq = 31, .Payload = WithLength(kXml).substr(30), .Source = server});
        ASSERT_EQ(first.FResult, kXml);
        EXPECT_EQ(ServerAddr, server);
    }
    Reassembler second("text/xml", "req");
    second.Feed(Segment{.Seq = 1, .Payload = WithLength("<req status=\"1\"/>").substr(0, 30), .Source = server});
    for (int i = 0; i < 20; ++i) second.Feed(Segment{.Seq = 999, .Payload = "x", .Source = me});
    // Once ServerAddr is set, segments from other sources are skipped before any sequence check,
    // so none counts as a miss.
    EXPECT_EQ(second.FMissCount, 0);  // never looked at
    // Even a whole matching reply at the right number is ignored when it comes from `me`.
    second.Feed(Segment{.Seq = 1, .Payload = WithLength("<req status=\"1\"/>"), .Source = me});
    EXPECT_EQ(second.FResult, "");
    second.Feed(Segment{.Seq = 31, .Payload = WithLength("<req status=\"1\"/>").substr(30), .Source = server});
    EXPECT_EQ(second.FResult, "<req status=\"1\"/>");
    EXPECT_EQ(ServerAddr, server);  // a "req" match leaves it
}

// After the first match the capture is terminated, so later replies, even at the same or a lower
// number, change neither the result nor the log.
TEST_F(Reassembly, AMatchEndsTheCapture) {
    Reassembler r("text/xml", "<h");
    r.Feed(Segment{.Seq = 1, .Payload = WithLength("<h>first")});
    ASSERT_EQ(r.FResult, "<h>first");
    const std::string log = r.FLog;
    r.Feed(Segment{.Seq = 1, .Payload = WithLength("<h>second")});
    r.Feed(Segment{.Seq = 0, .Payload = WithLength("<h>third")});
    EXPECT_EQ(r.FResult, "<h>first");
    EXPECT_EQ(r.FLog, log);
}

// The good datagram has 20-byte IP and TCP headers without options: byte 9 is the IP protocol,
// byte 0 holds the version and the IP header length in words, and byte 32 (20 + 12) holds the TCP
// header length in its high nibble.
TEST_F(Reassembly, MalformedDatagramsAreIgnored) {
    const auto good = test::Datagram(Segment{.Seq = 1, .Payload = WithLength(kXml)});
    auto with = [&](auto change) {
        auto d = good;
        change(d);
        return d;
    };
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"udp", with([](auto& d) { d[9] = 17; })},
        {"ip header length 4", with([](auto& d) { d[0] = 0x44; })},
        {"ip header length past the end", with([](auto& d) { d[0] = 0x4F; d.resize(70); })},
        {"tcp header length 4", with([](auto& d) { d[32] = 0x40; })},
        {"tcp header length past the end", with([](auto& d) { d[32] = 0xF0; d.resize(70); })},
        {"tcp header cut", with([](auto& d) { d.resize(39); })},
        {"too short", with([](auto& d) { d.resize(21); })},
    };
    for (const auto& [name, d] : cases) {
        Reassembler r;
        r.Feed(d);
        EXPECT_EQ(r.FNextSeq, 0u) << name;
        EXPECT_EQ(r.FMissCount, 0) << name;
        EXPECT_EQ(r.FResult, "") << name;
    }
    // Resizing to 40 keeps both headers whole with no payload; unlike the malformed cases this
    // datagram is processed, as its one miss shows.
    Reassembler exact;  // headers that end exactly at the datagram's end: an empty payload
    exact.Feed(with([](auto& d) { d.resize(40); }));
    EXPECT_EQ(exact.FMissCount, 1);
}

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

// "<hunt>" followed by blanks up to `size` bytes.
std::string HuntOf(size_t size) { return "<hunt>" + std::string(size - 6, ' '); }

// A header block of `size` bytes (from the status line to the empty line, which it does not
// count) that is text/xml with the given last field, padded with short lines.
std::string HeaderBlock(size_t size, const std::string& last) {
    // pad is what the filler lines must take. The first line takes 1 + pad % 3 letters and the
    // rest are 3-byte lines, so pad 7 gives "aa\r\n" plus one "a\r\n". The size must leave pad at
    // 3 or more, since the first line alone takes at least 3 bytes.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    // The CRLF after `last` and the empty line are added after the size is counted.
    const size_t pad = size - head.size() - last.size();
    std::string lines = std::string(1 + pad % 3, 'a') + "\r\n";
    for (size_t i = 1; i < pad / 3; ++i) lines += "a\r\n";
    return head + lines + last + "\r\n\r\n";
}

// A chunked body that is `size` bytes long with its framing; `decoded` gets the length of its data.
std::string ChunkedOfSize(size_t size, size_t& decoded) {
    // Starts 600 bytes short and, while the framed text is not exactly `size` bytes, changes the
    // data by the difference between wanted and framed length.
    std::string data = HuntOf(size - 600);
    for (std::string c = Chunked(data, 65536); c.size() != size; c = Chunked(data, 65536))
        data = HuntOf(data.size() + size - c.size());
    decoded = data.size();
    return Chunked(data, 65536);
}

std::string GzipReply(const std::string& body, bool chunked) {
    // Chunked replies frame the compressed member in 4000-byte chunks; the others announce the
    // compressed size as Content-Length.
    const std::string member = test::Gzip(body);
    return chunked ? Reply("Content-Type: text/xml\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                           Chunked(member, 4000))
                   : Reply("Content-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: " +
                               std::to_string(member.size()) + "\r\n",
                           member);
}

// Feeds the replies one after the other, each from a sequence number of its own, in segments
// of `segment` bytes. Returns, for the first reply, how many of its bytes had been fed when
// the reassembly went idle (npos when it never did).
size_t FeedReplies(Reassembler& r, const std::vector<std::string>& replies, size_t segment) {
    size_t idleAfter = std::string::npos;
    // Each reply starts from a number 100000 past the previous one's end, so it is out of sequence
    // with the reply before it.
    uint32_t seq = 1;
    for (size_t i = 0; i < replies.size(); ++i) {
        const std::string& text = replies[i];
        // Feeding stops once the capture has matched, since a terminated capture takes nothing
        // more.
        for (size_t at = 0; at < text.size() && !r.Terminated(); at += segment) {
            const std::string part = text.substr(at, segment);
            r.Feed(Segment{.Seq = seq, .Payload = part});
            seq += static_cast<uint32_t>(part.size());
            // Records, for the first reply only, the bytes fed when FNextSeq first reads 0.
            if (i == 0 && r.FNextSeq == 0 && idleAfter == std::string::npos) idleAfter = at + part.size();
        }
        seq += 100000;
    }
    return idleAfter;
}

// Replies that any sender on the interface can make, each bounded to what the game needs;
// the capture drops them and still takes the game's reply that follows.
TEST_F(Reassembly, HostileRepliesAreDroppedAndTheNextIsCaught) {
    // Each case is a reply the capture must drop: it checks the bytes fed before the drop, the
    // bounds of the log, body and header count, and that no server was learned.
    struct Hostile {
        const char* name;
        std::vector<std::string> replies;
        size_t segment;
        size_t idleWithin;  // the first reply is dropped by the time this much of it arrived; 0: by its end
    };
    const std::string big = HuntOf(5 * kMiB);
    std::vector<std::string> logFillers;
    // Forty 60 KiB header blocks with no body come to about 2.3 MiB, more than the log may hold.
    for (int i = 0; i < 40; ++i) logFillers.push_back(HeaderBlock(60 * kKiB, "Content-Length: 0"));
    std::string endlessHeader = "HTTP/1.1 200 OK\r\n";
    while (endlessHeader.size() < kMiB) endlessHeader += "a\n";
    const Hostile cases[] = {
        {"header block of short lines past 64 KiB",
         {HeaderBlock(64 * kKiB + 1, "Content-Length: 42") + kXml}, 1448, 0},
        {"header block of short lines that never ends", {endlessHeader}, 1448, 64 * kKiB + 1448},
        {"body past 4 MiB", {WithLength(big)}, 65000, 4 * kMiB + 65000},
        {"chunked body past 4 MiB",
         {Reply("Content-Type: text/xml\r\nTransfer-Encoding: chunked\r\n", Chunked(big, kMiB))}, 65000,
         4 * kMiB + 65000},
        {"gzip inflating past 4 MiB", {GzipReply(big, false)}, 1448, 0},
        {"chunked gzip inflating past 4 MiB", {GzipReply(big, true)}, 1448, 0},
        {"text/xml replies that fill the log", logFillers, 1448, 0},
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        Reassembler r;
        size_t idleAfter = 0;
        ASSERT_NO_THROW(idleAfter = FeedReplies(r, c.replies, c.segment)) << c.name;
        EXPECT_EQ(r.FResult, "") << c.name;
        EXPECT_EQ(r.FNextSeq, 0u) << c.name;
        EXPECT_LE(idleAfter, c.idleWithin ? c.idleWithin : c.replies[0].size()) << c.name;
        EXPECT_LE(r.FLog.size(), kMiB) << c.name;
        // Dropping the body must also release its memory, not merely clear it.
        EXPECT_LE(r.FBody.capacity(), std::string().capacity()) << c.name;  // its memory is given back
        EXPECT_LE(r.FHeaders->Count(), 64 * 1024) << c.name;
        EXPECT_EQ(ServerAddr, 0u) << c.name;

        // The game's reply that follows is caught.
        FeedReplies(r, {WithLength(kXml)}, 30);
        EXPECT_EQ(r.FResult, kXml) << c.name;
        EXPECT_LE(r.FLog.size(), kMiB) << c.name;
    }
}

// Each bound is reached exactly (64 KiB of header, 4 MiB of body, 4 MiB of chunked text with
// framing, 4 MiB inflated) and still accepted.
TEST_F(Reassembly, RepliesAtTheBoundsAreCaught) {
    struct AtBound {
        const char* name;
        std::string reply;
        size_t bodySize;
    };
    const std::string full = HuntOf(4 * kMiB);
    size_t decoded = 0;
    const std::string chunked = ChunkedOfSize(4 * kMiB, decoded);
    const AtBound cases[] = {
        {"header block of 64 KiB", HeaderBlock(64 * kKiB, "Content-Length: 42") + kXml, kXml.size()},
        {"body of 4 MiB", WithLength(full), full.size()},
        {"chunked body of 4 MiB with its framing",
         Reply("Content-Type: text/xml\r\nTransfer-Encoding: chunked\r\n", chunked), decoded},
        {"gzip inflating to 4 MiB", GzipReply(full, false), full.size()},
    };
    for (const auto& c : cases) {
        InitSnifferUnit();
        Reassembler r;
        FeedReplies(r, {c.reply}, 1448);
        EXPECT_EQ(r.FResult.size(), c.bodySize) << c.name;
        EXPECT_TRUE(r.FResult.starts_with("<")) << c.name;
    }
}

// Whatever arrives, the reply in progress and the log stay within their bounds, and an idle
// capture holds no body.
TEST_F(Reassembly, AnyDatagramsLeaveTheStateWithinItsBounds) {
    // A fixed seed makes every run replay the same 20000 datagrams, so a failing index can be
    // reproduced.
    std::mt19937 rng(12345);
    const std::vector<std::string> pieces = {
        "HTTP/1.1 200 OK\r\n", "Content-Type: text/xml\r\n", "Transfer-Encoding: chunked\r\n",
        "Content-Encoding: gzip\r\n", "Content-Length: 12\r\n", "\r\n", "0\r\n\r\n", "5\r\n", "\x1f\x8b\x08",
        "encoding=\"utf-8\"", "<hunt>", "\xD0", "ffffffff\r\n",
    };
    auto r = std::make_unique<Reassembler>();
    uint32_t seq = 1;
    for (int i = 0; i < 20000; ++i) {
        // Three in four segments carry the expected number; FIN is set in one in sixteen.
        Segment s{.Seq = rng() % 4 ? seq : static_cast<uint32_t>(rng()), .Fin = rng() % 16 == 0};
        for (int k = rng() % 6; k > 0; --k) s.Payload += pieces[rng() % pieces.size()];
        auto d = test::Datagram(s);
        if (rng() % 8 == 0) d[rng() % d.size()] = static_cast<uint8_t>(rng());
        // Resizes to between 20 and size + 19 bytes, so the datagram may be cut or padded with
        // zeros.
        if (rng() % 8 == 0) d.resize(20 + rng() % d.size());
        // Errors such as EConvertError and EGZipError are expected here; only the bounds after
        // each datagram are checked.
        try {
            r->Feed(d);
        } catch (const std::exception&) {
        }
        ASSERT_LE(r->FBody.size(), 4 * kMiB) << i;
        ASSERT_LE(r->FLog.size(), kMiB) << i;
        if (r->FNextSeq == 0) {
            ASSERT_EQ(r->FBody, "") << i;
        }
        // A match terminates the capture, so the unit and the Reassembler are renewed to keep
        // feeding.
        if (r->Terminated()) {
            InitSnifferUnit();
            r = std::make_unique<Reassembler>();
        }
        // Follows the expected number while a reply is in progress; when idle, it advances by the
        // payload just sent.
        seq = r->FNextSeq ? r->FNextSeq : seq + static_cast<uint32_t>(s.Payload.size());
    }
}

}  // namespace
}  // namespace tarnwick
