#pragma once
// Live source of the IPv4 datagrams that cross one local interface, in both directions,
// each handed over IP header first. Built on libpcap; a stop from another thread ends a
// blocked receive at once through an eventfd of our own.

#include <cstdint>
#include <string>
#include <string_view>

typedef struct pcap pcap_t;

namespace tarnwick {

// A system or libpcap message as the capture log shows it: trailing blanks, control
// characters and full stops removed, converted from UTF-8 to Windows-1251.
std::string LogMessage(std::string_view utf8);

// The name of the interface that holds the dotted IPv4 address, or empty with errno set
// (EADDRNOTAVAIL when the text is no such address or no interface holds it).
std::string InterfaceOfAddress(const std::string& dottedAddr);

class TPacketSource {
public:
    TPacketSource();  // creates the wake-up eventfd; throws std::system_error when it cannot
    ~TPacketSource();
    TPacketSource(const TPacketSource&) = delete;
    TPacketSource& operator=(const TPacketSource&) = delete;

    // Each step returns false (Startup, BothDirections) or a non-zero code (Open) on
    // failure, with Error() holding the message for the log.
    bool Startup();                         // the library's own start-up
    int Open(const std::string& dottedAddr);  // capture on the interface holding the address
    bool BothDirections();                  // refused: the capture still runs
    const std::string& Error() const { return FError; }

    // Waits for the next captured frame and copies its IPv4 datagram into buf (room for
    // kMaxDatagram bytes, link_layer.h). Returns its length; 0 when nothing usable arrived (a frame that
    // is not IPv4, or a spurious wake-up); -1 once woken or when the receive failed.
    int Receive(uint8_t* buf);

    void Wake();  // any thread: ends a blocked Receive now and makes every later one return -1
    void Close();  // closes the capture; does nothing when none is open
    // Hands the open capture (or nullptr) over to be closed later with CloseDetached:
    // Linux takes tens of milliseconds to close a packet socket, and the caller need not wait.
    pcap_t* Detach();
    static void CloseDetached(pcap_t* capture);
    bool IsOpen() const { return FPcap != nullptr; }

private:
    pcap_t* FPcap = nullptr;
    int FPcapFd = -1;
    int FLinkType = 0;
    int FWakeFd = -1;
    std::string FError;
};

}  // namespace tarnwick
