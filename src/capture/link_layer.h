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
// IPv4 datagram: as many bytes as its total length says, whatever follows it in the frame
// (padding); to the end of the captured frame only when the total length is 0 (segmentation
// offload). Nothing for another link type, another protocol, a frame too short for its link
// header, a total length below 20 or beyond the captured bytes, or a datagram longer than
// kMaxDatagram.
std::optional<std::span<const uint8_t>> StripLinkLayer(int dlt, std::span<const uint8_t> frame);

}  // namespace tarnwick
