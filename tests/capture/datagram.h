#pragma once
// Builds IPv4/TCP datagrams for the reply reassembly, and a thread object that is never
// resumed, to feed them to.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/sniffer_thread.h"

namespace tarnwick::test {

// Source addresses as the four bytes of the IP header, read in memory order.
inline uint32_t Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

struct Segment {
    uint32_t Seq = 1000;
    std::string Payload{};
    bool Fin = false;
    uint32_t Source = Addr(10, 0, 0, 1);
    int IpOptionWords = 0;
    int TcpOptionWords = 0;
    uint8_t Protocol = 6;
};

inline std::vector<uint8_t> Datagram(const Segment& s) {
    const size_t ipHeader = 20 + 4 * static_cast<size_t>(s.IpOptionWords);
    const size_t tcpHeader = 20 + 4 * static_cast<size_t>(s.TcpOptionWords);
    std::vector<uint8_t> d(ipHeader + tcpHeader, 0);
    d[0] = static_cast<uint8_t>(0x40 | (ipHeader / 4));
    const size_t total = d.size() + s.Payload.size();
    d[2] = static_cast<uint8_t>(total >> 8);
    d[3] = static_cast<uint8_t>(total);
    d[8] = 64;
    d[9] = s.Protocol;
    std::memcpy(&d[12], &s.Source, 4);
    d[16] = 127, d[19] = 1;
    uint8_t* tcp = &d[ipHeader];
    tcp[0] = 0x1F, tcp[1] = 0x90, tcp[2] = 0xC0, tcp[3] = 0x01;  // ports: nothing reads them
    for (int i = 0; i < 4; ++i) tcp[4 + i] = static_cast<uint8_t>(s.Seq >> (24 - 8 * i));
    tcp[12] = static_cast<uint8_t>((tcpHeader / 4) << 4);
    tcp[13] = static_cast<uint8_t>(0x18 | (s.Fin ? 1 : 0));  // PSH ACK [FIN]
    for (size_t i = 20; i < tcpHeader; ++i) tcp[i] = 1;    // NOP options
    d.insert(d.end(), s.Payload.begin(), s.Payload.end());
    return d;
}

// The datagram in an Ethernet frame as a NIC delivers it: a frame shorter than 60 bytes
// (without its check sequence) is filled up with zero bytes.
inline std::vector<uint8_t> EthernetFrame(const std::vector<uint8_t>& datagram) {
    std::vector<uint8_t> frame(12, 0xAA);
    frame.insert(frame.end(), {0x08, 0x00});
    frame.insert(frame.end(), datagram.begin(), datagram.end());
    if (frame.size() < 60) frame.resize(60, 0);
    return frame;
}

// A capture thread that is never resumed, fed by hand, with its fields in view.
class Reassembler {
public:
    Reassembler(std::string contentType = "text/xml", std::string marker = "<hunt>") {
        FContentType = std::move(contentType);
        FMarker = std::move(marker);
    }

private:
    TSnifferThread FThread;  // first: the names below refer to it

public:
    std::string& FContentType = FThread.FContentType;
    std::string& FMarker = FThread.FMarker;
    std::string& FLog = FThread.FLog;
    std::string& FResult = FThread.FResult;
    uint8_t (&FBuffer)[sizeof FThread.FBuffer] = FThread.FBuffer;
    std::string& FBody = FThread.FBody;
    bool& FHeaderDone = FThread.FHeaderDone;
    std::unique_ptr<TStringList>& FHeaders = FThread.FHeaders;
    std::string& FHeaderText = FThread.FHeaderText;
    int32_t& FMissCount = FThread.FMissCount;
    uint32_t& FNextSeq = FThread.FNextSeq;

    void ProcessPacket(uint16_t Len) { FThread.ProcessPacket(Len); }
    bool Terminated() const { return FThread.Terminated(); }
    TSnifferThread& Thread() { return FThread; }

    void Feed(const std::vector<uint8_t>& datagram) {
        std::memcpy(FBuffer, datagram.data(), datagram.size());
        FThread.ProcessPacket(static_cast<uint16_t>(datagram.size()));
    }
    void Feed(const Segment& s) { Feed(Datagram(s)); }

    // Sends a text as consecutive segments of at most `size` payload bytes from `seq` on;
    // returns the next sequence number.
    uint32_t FeedText(uint32_t seq, const std::string& text, size_t size, bool finAtEnd = false) {
        for (size_t at = 0; at < text.size(); at += size) {
            const std::string part = text.substr(at, size);
            Feed(Segment{.Seq = seq, .Payload = part, .Fin = finAtEnd && at + size >= text.size()});
            seq += static_cast<uint32_t>(part.size());
        }
        return seq;
    }
};

}  // namespace tarnwick::test
