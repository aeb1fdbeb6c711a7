#pragma once
// The channel between Tarnwick and its capture helper: one SOCK_SEQPACKET socket, the helper's
// stdin and stdout. Every message begins with a kind byte; numbers are in host byte order
// (both ends run on one machine).

#include <cstddef>
#include <cstdint>

namespace tarnwick::capture_channel {

// The program's messages: the kind byte, then a 32-bit sequence number. A start adds the game
// server's IPv4 address, the four bytes of the IP header's source field (0 while not known):
// once it is known, only TCP from it is handed on.
inline constexpr char kStart = 'S';  // hand on what crosses the interface from now on
inline constexpr char kStop = 'P';   // discard everything until the next start
inline constexpr size_t kCommandSize = 5;
inline constexpr size_t kStartSize = kCommandSize + sizeof(uint32_t);

// The helper's messages.
inline constexpr char kHello = 'H';    // once, when the capture is open or could not be: THello, a UTF-8 message
inline constexpr char kStarted = 'A';  // a start is done: its sequence number
inline constexpr char kFrame = 'F';    // one captured frame, link-layer header first

// What the hello reports. After a failure the helper ends.
enum THelloStage : uint8_t {
    kOpened = 0,
    kLibraryFailed = 1,    // the capture library would not start
    kOpenFailed = 2,       // the interface could not be opened; the code is libpcap's or an errno
    kDirectionRefused = 3, // open, but both directions could not be asked for; the capture still runs
};
// The hello's fixed part after the kind byte: stage (1 byte), code (int32), link type (int32).
inline constexpr size_t kHelloSize = 1 + 1 + 4 + 4;

// The longest frame handed on: the largest IPv4 datagram behind the longest link-layer header.
inline constexpr size_t kMaxFrame = 65535 + 64;

// Exit codes of a helper that refuses to start.
inline constexpr int kExitBadArgument = 2;
inline constexpr int kExitNoChannel = 3;
// Exit code of a helper whose capture could not be given its kernel filter: it passes nothing.
inline constexpr int kExitNoFilter = 4;

}  // namespace tarnwick::capture_channel
