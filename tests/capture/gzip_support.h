/*
 * Assembles gzip members byte by byte around zlib's raw deflate output, so tests can make valid
 * members and members with chosen faults. Gzip writes the ten-byte header with fixed time,
 * extra-flag and system bytes, adds the optional fields its flag byte selects, then the deflate
 * data from RawDeflate and a trailer of CRC-32 and length from Le32. GzipOptions can shift either
 * trailer value or set any method and flag byte.
 */
#pragma once
// Builds gzip members for tests: raw deflate from zlib, header and trailer by hand.

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace tarnwick::test {

inline std::string RawDeflate(const std::string& data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream zs{};
    // A negative window-bits value asks zlib for bare deflate data with neither a zlib nor a gzip
    // wrapper, so the header and trailer written by Gzip are the only framing.
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives the most output one Z_FINISH call can need, so a single deflate call must
    // end the stream; anything short of Z_STREAM_END throws.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline std::string Le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

struct GzipOptions {
    int flags = 0;
    std::string extra{}, name{}, comment{};
    uint32_t crcDelta = 0, lengthDelta = 0;
    int method = 8;
};

inline std::string Gzip(const std::string& data, const GzipOptions& o = {}) {
    std::string g = {'\x1f', '\x8b', static_cast<char>(o.method), static_cast<char>(o.flags)};
    g += std::string("\x01\x02\x03\x04\x00\x03", 6);
    if (o.flags & 0x04) {
        g.push_back(static_cast<char>(o.extra.size() & 0xFF));
        g.push_back(static_cast<char>(o.extra.size() >> 8));
        g += o.extra;
    }
    if (o.flags & 0x08) g += o.name + '\0';
    if (o.flags & 0x10) g += o.comment + '\0';
    if (o.flags & 0x02) g += "\xAB\xCD";  // header CRC, never checked
    g += RawDeflate(data);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // The deltas are added with unsigned wraparound, so a delta of 1 always changes the stored
    // value.
    g += Le32(static_cast<uint32_t>(crc) + o.crcDelta);
    g += Le32(static_cast<uint32_t>(data.size()) + o.lengthDelta);
    return g;
}

}  // namespace tarnwick::test
