#pragma once
// Live source of the IPv4 datagrams that cross one local interface, in both directions, each
// handed over IP header first. The capture itself runs in the capture helper (tarnwick-capture),
// the only executable that holds the capture right: this side starts it, keeps it across the
// captures on one interface, and reads the frames it hands on while a capture runs. A stop
// from another thread ends a blocked receive at once through an eventfd of our own.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

// A system or libpcap message as the capture log shows it: trailing blanks, control
// characters and full stops removed, converted from UTF-8 to Windows-1251.
std::string LogMessage(std::string_view utf8);

// The name of the network device that holds the dotted IPv4 address, whatever the address's
// label, or empty with errno set (EADDRNOTAVAIL when the text is no such address or no device
// holds it).
std::string InterfaceOfAddress(const std::string& dottedAddr);

// The capture helper that captures start: by default "tarnwick-capture" beside this program's
// own executable. Tests and benchmarks name the one they built.
void SetCaptureHelperPath(std::string path);
std::string CaptureHelperPath();
// Ends the running capture helper, if any: a short wait for it, then it is killed. A capture
// in progress then ends, and the next capture starts a new one.
void EndCaptureHelper();
// The running helper's process id; 0 when none runs.
pid_t CaptureHelperPid();

class TPacketSource {
public:
    TPacketSource();  // creates the wake-up eventfd; throws std::system_error when it cannot
    ~TPacketSource();
    TPacketSource(const TPacketSource&) = delete;
    TPacketSource& operator=(const TPacketSource&) = delete;

    enum class TStart {
        Done,
        StartupFailed,  // the helper could not be started or reached, or its library would not start
        OpenFailed,     // no interface holds the address, or the interface could not be opened
    };
    // Starts capturing the interface that holds the address, starting the helper when none
    // runs for it. From its return on, every datagram that crosses the interface is received,
    // and none from before. serverAddr (0: not known) is the game server's address as the
    // four bytes of the IP header; once known, the helper passes only TCP from it.
    // On failure Error() holds the message, ErrorCode() a non-zero code.
    TStart Start(const std::string& dottedAddr, uint32_t serverAddr = 0);
    const std::string& Error() const { return FError; }
    int ErrorCode() const { return FErrorCode; }
    // Not empty when the capture could not be asked for both directions; it still runs.
    const std::string& DirectionError() const { return FDirectionError; }

    // Waits for the next captured datagram and copies it into buf (room for kMaxDatagram
    // bytes, link_layer.h). Returns its length; 0 when nothing usable arrived (a frame that is
    // not IPv4, or a spurious wake-up); -1 once woken, or when no capture runs; kEnded when the
    // helper has ended or its channel failed (Error() says how): nothing more will come.
    int Receive(uint8_t* buf);
    static constexpr int kEnded = -2;

    // Any thread: ends a blocked Receive now. From then on Receive still returns what already
    // waits in the channel (a frame, or the helper's end as kEnded), and -1 where it would wait.
    void Wake();
    void Stop();  // the capture has ended: the helper discards again. Does nothing when none runs
    bool IsStarted() const { return FChannel >= 0; }

private:
    int FChannel = -1;  // our own descriptor of the helper's channel while a capture runs
    pid_t FHelperPid = 0;  // the helper that serves this capture
    int FLinkType = 0;
    int FWakeFd = -1;
    std::unique_ptr<uint8_t[]> FFrame;
    std::string FError;
    int FErrorCode = 0;
    std::string FDirectionError;
};

}  // namespace tarnwick
