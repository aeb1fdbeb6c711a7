#pragma once
// The channel between Tarnwick and its capture helper: one SOCK_SEQPACKET socket, the helper's
// stdin and stdout, one message per packet. Every message begins with a kind byte; numbers are
// in host byte order (both ends run on one machine). Both ends encode and decode the messages
// here and nowhere else.

#include <sys/uio.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::capture_channel {

// The program's messages.
inline constexpr char kStart = 'S';  // hand on what crosses the interface from now on
inline constexpr char kStop = 'P';   // discard everything until the next start

// The helper's messages.
inline constexpr char kHello = 'H';    // once, when the capture is open or could not be
inline constexpr char kStarted = 'A';  // a start is done
inline constexpr char kFrame = 'F';    // one captured frame, link-layer header first

namespace detail {

constexpr void PutU32(char* at, uint32_t value) {
    const auto bytes = std::bit_cast<std::array<char, 4>>(value);
    for (size_t i = 0; i < bytes.size(); ++i) at[i] = bytes[i];
}

constexpr uint32_t GetU32(const char* at) {
    std::array<char, 4> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = at[i];
    return std::bit_cast<uint32_t>(bytes);
}

}  // namespace detail

// A start: the kind, its sequence number (the started message gives it back), and the game
// server's IPv4 address as the four bytes of the IP header's source field (0 while not known):
// once it is known, only TCP from it is handed on.
struct TStartCommand {
    uint32_t Seq = 0;
    uint32_t Server = 0;
};
inline constexpr size_t kStartSize = 1 + sizeof(uint32_t) + sizeof(uint32_t);

constexpr std::array<char, kStartSize> EncodeStart(const TStartCommand& start) {
    std::array<char, kStartSize> msg{kStart};
    detail::PutU32(msg.data() + 1, start.Seq);
    detail::PutU32(msg.data() + 5, start.Server);
    return msg;
}

constexpr std::optional<TStartCommand> DecodeStart(const char* msg, size_t size) {
    if (size != kStartSize || msg[0] != kStart) return std::nullopt;
    return TStartCommand{detail::GetU32(msg + 1), detail::GetU32(msg + 5)};
}

// A stop: the kind and a sequence number that nothing reads, always 0.
inline constexpr size_t kStopSize = 1 + sizeof(uint32_t);

constexpr std::array<char, kStopSize> EncodeStop() { return {kStop}; }

constexpr bool DecodeStop(const char* msg, size_t size) { return size == kStopSize && msg[0] == kStop; }

// What the hello reports. After a failure the helper ends.
enum THelloStage : uint8_t {
    kOpened = 0,
    kLibraryFailed = 1,    // the capture library would not start
    kOpenFailed = 2,       // the interface could not be opened; the code is libpcap's or an errno
    kDirectionRefused = 3, // open, but both directions could not be asked for; the capture still runs
};

// The hello: the kind, the stage (1 byte), a code (int32), the capture's link type (int32), and
// to the end of the message a UTF-8 text that says what failed.
struct THello {
    THelloStage Stage = kOpened;
    int32_t Code = 0;
    int32_t LinkType = 0;
    std::string_view Message;  // into the received message
};
inline constexpr size_t kHelloSize = 1 + sizeof(THelloStage) + sizeof(int32_t) + sizeof(int32_t);  // without the text

inline std::string EncodeHello(const THello& hello) {
    std::string msg(kHelloSize, '\0');
    msg[0] = kHello;
    msg[1] = static_cast<char>(hello.Stage);
    detail::PutU32(msg.data() + 2, static_cast<uint32_t>(hello.Code));
    detail::PutU32(msg.data() + 6, static_cast<uint32_t>(hello.LinkType));
    msg.append(hello.Message);
    return msg;
}

// A stage this side does not know is passed on as it came.
constexpr std::optional<THello> DecodeHello(const char* msg, size_t size) {
    if (size < kHelloSize || msg[0] != kHello) return std::nullopt;
    return THello{static_cast<THelloStage>(msg[1]), static_cast<int32_t>(detail::GetU32(msg + 2)),
                  static_cast<int32_t>(detail::GetU32(msg + 6)),
                  std::string_view(msg + kHelloSize, size - kHelloSize)};
}

// Started: the kind and the start's sequence number.
inline constexpr size_t kStartedSize = 1 + sizeof(uint32_t);

constexpr std::array<char, kStartedSize> EncodeStarted(uint32_t seq) {
    std::array<char, kStartedSize> msg{kStarted};
    detail::PutU32(msg.data() + 1, seq);
    return msg;
}

constexpr std::optional<uint32_t> DecodeStarted(const char* msg, size_t size) {
    if (size != kStartedSize || msg[0] != kStarted) return std::nullopt;
    return detail::GetU32(msg + 1);
}

// The longest frame handed on: the largest IPv4 datagram behind the longest link-layer header.
inline constexpr size_t kMaxFrame = 65535 + 64;

// A frame: the kind, then the frame to the end of the message. Both ends move it as two parts
// of one sendmsg or recvmsg, so the frame itself is never copied into a message.
inline constexpr char kFrameKind[1] = {kFrame};

inline std::array<iovec, 2> EncodeFrame(const uint8_t* frame, size_t size) {
    return {{{const_cast<char*>(kFrameKind), sizeof kFrameKind}, {const_cast<uint8_t*>(frame), size}}};
}

// The parts that one recvmsg fills: the kind into `kind`, the frame into buf.
inline std::array<iovec, 2> FrameParts(char& kind, uint8_t* buf, size_t size) {
    return {{{&kind, 1}, {buf, size}}};
}

// The frame's length when the message that filled FrameParts (received bytes in all, cut short
// or not) is a whole frame.
constexpr std::optional<size_t> DecodeFrame(char kind, size_t received, bool truncated) {
    if (received < 1 || kind != kFrame || truncated) return std::nullopt;
    return received - 1;
}

// The sizes on the wire: a helper and a program built from other sources, and the stand-in
// helpers of the tests, speak them too.
static_assert(kStartSize == 9 && kStopSize == 5 && kStartedSize == 5 && kHelloSize == 10);
static_assert(DecodeStart(EncodeStart({7, 0x0100007f}).data(), kStartSize)->Server == 0x0100007f);
static_assert(DecodeStop(EncodeStop().data(), kStopSize));
static_assert(DecodeStarted(EncodeStarted(0xfffffffe).data(), kStartedSize) == 0xfffffffe);

// Exit codes of a helper that refuses to start.
inline constexpr int kExitBadArgument = 2;
inline constexpr int kExitNoChannel = 3;
// Exit code of a helper whose capture could not be given its kernel filter: it passes nothing.
inline constexpr int kExitNoFilter = 4;

}  // namespace tarnwick::capture_channel
