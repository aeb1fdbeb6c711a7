// The messages between the program and its capture helper: the bytes each one is on the wire
// (a helper built from other sources, and the tests' stand-in helpers, speak them too), what
// the reading end refuses, and a frame's way through a channel in two parts.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture-helper/protocol.h"

namespace tarnwick::test {
namespace {

using namespace capture_channel;

// Numbers travel in host byte order, so Host32 copies the value's own bytes rather than converting
// them.
std::string Host32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// Fixed-size messages come back as std::array; Bytes keeps all N bytes, zero bytes included.
template <size_t N>
std::string Bytes(const std::array<char, N>& msg) {
    return std::string(msg.data(), N);
}

TEST(HelperChannel, EachMessageHasItsLayoutOnTheWire) {
    // Each layout is a kind letter then 32-bit fields: start a sequence and a server, which is
    // sent as four zero bytes when not known; stop one zero field; started one value; hello a
    // stage byte, a code, a link type and then its text with no terminator or length.
    const struct {
        const char* name;
        std::string encoded;
        std::string wire;
    } cases[] = {
        {"start", Bytes(EncodeStart({7, 0x0100007f})), "S" + Host32(7) + Host32(0x0100007f)},
        {"start, server not known", Bytes(EncodeStart({0xffffffff, 0})), "S" + Host32(0xffffffff) + Host32(0)},
        {"stop", Bytes(EncodeStop()), "P" + Host32(0)},
        {"started", Bytes(EncodeStarted(0x01020304)), "A" + Host32(0x01020304)},
        {"hello", EncodeHello({kOpened, 0, 1, ""}), std::string("H\0", 2) + Host32(0) + Host32(1)},
        {"hello of a failure", EncodeHello({kOpenFailed, -1, 0, "No such device"}),
         std::string("H\2", 2) + Host32(0xffffffff) + Host32(0) + "No such device"},
        {"hello of a refused direction", EncodeHello({kDirectionRefused, 0, 113, "x"}),
         std::string("H\3", 2) + Host32(0) + Host32(113) + "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoded, c.wire) << c.name;
}

TEST(HelperChannel, TheReadingEndTakesItsMessagesWholeAndNothingElse) {
    const std::string start = "S" + Host32(9) + Host32(0x0200a8c0);
    const auto s = DecodeStart(start.data(), start.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Seq, 9u);
    EXPECT_EQ(s->Server, 0x0200a8c0u);
    const std::string started = "A" + Host32(42);
    EXPECT_EQ(DecodeStarted(started.data(), started.size()), 42u);
    EXPECT_TRUE(DecodeStop("P\0\0\0\0", 5));

    // Each decoder takes only a buffer of its exact size, 9 bytes for start and 5 for stop or
    // started, with its own letter first; one byte off, another letter at the same length or an
    // empty buffer yields nothing.
    const struct {
        const char* name;
        std::string msg;
    } notStart[] = {{"a byte short", start.substr(0, 8)}, {"a byte long", start + "x"},
                    {"another kind", "P" + start.substr(1)}, {"a stop", "P" + Host32(0)}, {"empty", ""}};
    for (const auto& c : notStart) EXPECT_FALSE(DecodeStart(c.msg.data(), c.msg.size())) << c.name;
    const struct {
        const char* name;
        std::string msg;
    } notStop[] = {{"a byte short", "P" + Host32(0).substr(1)}, {"a byte long", "P" + Host32(0) + "x"},
                   {"another kind", "A" + Host32(0)}, {"a start", start}, {"empty", ""}};
    for (const auto& c : notStop) EXPECT_FALSE(DecodeStop(c.msg.data(), c.msg.size())) << c.name;
    const struct {
        const char* name;
        std::string msg;
    } notStarted[] = {{"a byte short", started.substr(0, 4)}, {"a byte long", started + "x"},
                      {"another kind", "F" + Host32(42)}, {"empty", ""}};
    for (const auto& c : notStarted) EXPECT_FALSE(DecodeStarted(c.msg.data(), c.msg.size())) << c.name;
}

TEST(HelperChannel, AHelloCarriesItsTextAndAnyStage) {
    // The code is signed: -7 sent as its 32-bit pattern comes back as -7, and everything after the
    // ten fixed bytes is the message.
    const std::string failed = std::string("H\2", 2) + Host32(static_cast<uint32_t>(-7)) + Host32(0) + "eth0 went";
    auto h = DecodeHello(failed.data(), failed.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Stage, kOpenFailed);
    EXPECT_EQ(h->Code, -7);
    EXPECT_EQ(h->LinkType, 0);
    EXPECT_EQ(h->Message, "eth0 went");

    // A stage this end does not know is handed on for the caller to judge.
    const std::string unknown = std::string("H\x7f", 2) + Host32(0) + Host32(1);
    h = DecodeHello(unknown.data(), unknown.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(static_cast<int>(h->Stage), 0x7f);
    EXPECT_EQ(h->LinkType, 1);
    EXPECT_EQ(h->Message, "");

    EXPECT_FALSE(DecodeHello(unknown.data(), unknown.size() - 1)) << "a byte short of the fixed part";
    const std::string started = "A" + Host32(1) + Host32(1) + "x";
    // This message has more than hello's ten fixed bytes, yet its letter A alone gets it refused.
    EXPECT_FALSE(DecodeHello(started.data(), started.size())) << "another kind";
}

// The helper sends the kind and the captured bytes as two parts of one message; the program
// receives them into the kind and its frame buffer.
TEST(HelperChannel, AFrameCrossesTheChannelWholeOrIsRefused) {
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so each sendmsg arrives as one recvmsg, and a
    // message longer than the receive buffers sets MSG_TRUNC instead of spilling into the next
    // read.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    auto send = [&](const std::vector<uint8_t>& frame) {
        auto parts = EncodeFrame(frame.data(), frame.size());
        msghdr m{};
        m.msg_iov = parts.data();
        m.msg_iovlen = parts.size();
        // Success means the kind byte plus every frame byte went out as one message.
        return sendmsg(sv[0], &m, 0) == static_cast<ssize_t>(frame.size() + 1);
    };
    // What the program makes of the next message, into a buffer of `room` bytes.
    auto receive = [&](size_t room, std::vector<uint8_t>& got) {
        char kind = 0;
        got.assign(room, 0);
        auto parts = FrameParts(kind, got.data(), got.size());
        msghdr m{};
        m.msg_iov = parts.data();
        m.msg_iovlen = parts.size();
        const ssize_t n = recvmsg(sv[1], &m, MSG_DONTWAIT);
        // An empty or failed recvmsg, including MSG_DONTWAIT finding nothing queued, yields no
        // frame; on success got is cut to the size DecodeFrame returns.
        const auto size = n > 0 ? DecodeFrame(kind, static_cast<size_t>(n), (m.msg_flags & MSG_TRUNC) != 0)
                                : std::nullopt;
        if (size) got.resize(*size);
        return size.has_value();
    };

    const std::vector<uint8_t> frame = {0x45, 0, 0, 20, 1, 2, 3, 4, 0xff};
    std::vector<uint8_t> got;
    ASSERT_TRUE(send(frame));
    ASSERT_TRUE(receive(frame.size(), got)) << "a frame that just fits";
    EXPECT_EQ(got, frame);

    ASSERT_TRUE(send({}));
    // An empty frame is still a message of one kind byte, so it arrives and leaves got empty.
    ASSERT_TRUE(receive(16, got)) << "an empty frame";
    EXPECT_TRUE(got.empty());

    ASSERT_TRUE(send(frame));
    // One byte too little room makes the kernel cut the message and set MSG_TRUNC, and DecodeFrame
    // refuses it rather than hand on a partial frame.
    EXPECT_FALSE(receive(frame.size() - 1, got)) << "a frame longer than the buffer is cut short";

    const auto started = EncodeStarted(3);
    ASSERT_EQ(::send(sv[0], started.data(), started.size(), 0), static_cast<ssize_t>(started.size()));
    // A started message on this socket fills the kind byte with A and is refused as no frame.
    EXPECT_FALSE(receive(16, got)) << "another kind";

    close(sv[0]);
    close(sv[1]);
}

}  // namespace
}  // namespace tarnwick::test
