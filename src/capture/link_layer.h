#pragma once
// Takes the IPv4 datagram out of one captured frame. Both the live capture and the replay of
// recorded .pcap files hand the reassembly nothing but what this returns.

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

// The largest datagram handed on: the reassembly takes lengths of 16 bits.
inline constexpr size_t kMaxDatagram = 65535;

// `dlt` is what pcap_datalink reports for the capture (or file): Ethernet (also on loopback,
// with any number of 802.1Q/802.1ad tags), Linux cooked v1 and v2, and raw IP. Returns the
// bytes from the IPv4 header on, to the end of the captured frame (the IP total length is not
// trusted: with offloads it can be 0), or nothing for another link type, another protocol, a
// frame too short for its link header, or one longer than kMaxDatagram after the header.
std::optional<std::span<const uint8_t>> StripLinkLayer(int dlt, std::span<const uint8_t> frame);

}  // namespace tarnwick
