#include "capture/link_layer.h"

#include <pcap/dlt.h>

namespace tarnwick {
namespace {

constexpr uint16_t kEtherIPv4 = 0x0800;
constexpr int kLinktypeRaw = 101;  // the file-format number of raw IP, as some writers store it

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool IsVlanTag(uint16_t type) { return type == 0x8100 || type == 0x88A8 || type == 0x9100; }

// Frame from `offset` on, where a protocol field at `typeAt` names what follows; VLAN tags
// (4 bytes each, the inner protocol in their last two) are passed over.
std::optional<std::span<const uint8_t>> AfterType(std::span<const uint8_t> frame, size_t typeAt) {
    if (frame.size() < typeAt + 2) return std::nullopt;
    uint16_t type = Be16(frame.data() + typeAt);
    size_t offset = typeAt + 2;
    while (IsVlanTag(type)) {
        if (frame.size() < offset + 4) return std::nullopt;
        type = Be16(frame.data() + offset + 2);
        offset += 4;
    }
    if (type != kEtherIPv4) return std::nullopt;
    return frame.subspan(offset);
}

}  // namespace

std::optional<std::span<const uint8_t>> StripLinkLayer(int dlt, std::span<const uint8_t> frame) {
    std::optional<std::span<const uint8_t>> ip;
    switch (dlt) {
    case DLT_EN10MB:  // destination, source, type
        ip = AfterType(frame, 12);
        break;
    case DLT_LINUX_SLL:  // packet type, address type and length, 8 address bytes, protocol
        ip = AfterType(frame, 14);
        break;
    case DLT_LINUX_SLL2:  // protocol first, then 18 bytes of interface and address data
        if (frame.size() >= 20 && Be16(frame.data()) == kEtherIPv4) ip = frame.subspan(20);
        break;
    case DLT_RAW:
    case kLinktypeRaw:
    case DLT_IPV4:
        ip = frame;
        break;
    default:
        return std::nullopt;
    }
    if (!ip || ip->size() < 4 || ((*ip)[0] >> 4) != 4) return std::nullopt;
    // Frames shorter than 60 bytes come padded with zeros on wired links: the padding is no
    // data, so the datagram ends where its header says. Only segmentation offload leaves the
    // length 0, and then the capture tells it.
    const size_t total = Be16(ip->data() + 2);
    if (total == 0) {
        if (ip->size() > kMaxDatagram) return std::nullopt;
        return ip;
    }
    if (total < 20 || total > ip->size()) return std::nullopt;
    return ip->first(total);
}

}  // namespace tarnwick
