// GUnzipString on arbitrary bytes: it must never crash, and where zlib's own gzip reader
// decodes a whole first member, it must give the same text.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/gzip.h"

namespace {

// Inflates the first gzip member of the data with zlib's gzip wrapper. False unless the
// member ends properly (trailer checked) within the output limit.
bool ZlibGunzip(const std::string& data, size_t limit, std::string& out) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int ret = Z_OK;
    unsigned char buf[16384];
    while (ret == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        ret = inflate(&zs, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
        if (out.size() > limit) ret = Z_MEM_ERROR;
        if (ret == Z_BUF_ERROR) break;  // data ran out
    }
    inflateEnd(&zs);
    return ret == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // A smaller bound than the program's keeps each run quick; the code path is the same.
    constexpr size_t kLimit = 1u << 20;
    std::string ours;
    bool ok = true;
    try {
        ours = tarnwick::GUnzipString(input, kLimit);
    } catch (const tarnwick::EGZipError&) {
        ok = false;
    }

    const bool gzipMagic = size >= 1 && data[0] == 0x1F && (size == 1 || data[1] == 0x8B);
    if (!gzipMagic) {
        if (!ok || ours != input) abort();  // not gzip: passed through unchanged
        return 0;
    }
    std::string theirs;
    if (ZlibGunzip(input, kLimit, theirs) && (!ok || ours != theirs)) abort();
    return 0;
}
