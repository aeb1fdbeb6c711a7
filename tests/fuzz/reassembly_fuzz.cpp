// A sequence of datagrams through the reply reassembly of one capture thread that is never
// started, as the receive loop hands them over. Input: each datagram behind its length as
// two bytes, high byte first (a length beyond the input takes what is left). The bytes of
// the receive buffer behind each datagram are poisoned, so a read past its length is caught.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "capture/sniffer_thread.h"

namespace {

// One datagram of len bytes; a decoding error is discarded, as the receive loop does.
void Feed(tarnwick::TSnifferThread& capture, const uint8_t* data, size_t len) {
    uint8_t* const buffer = capture.FBuffer;
    std::memcpy(buffer, data, len);
    ASAN_POISON_MEMORY_REGION(buffer + len, sizeof capture.FBuffer - len);
    try {
        capture.ProcessPacket(static_cast<uint16_t>(len));
    } catch (const std::exception&) {
    }
    ASAN_UNPOISON_MEMORY_REGION(buffer + len, sizeof capture.FBuffer - len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarnwick::InitSnifferUnit();
    auto capture = std::make_unique<tarnwick::TSnifferThread>();
    capture->FContentType = "text/xml";
    capture->FMarker = "<hunt>";

    std::string result;
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
        pos += 2;
        if (len > size - pos) len = size - pos;
        Feed(*capture, data + pos, len);
        pos += len;

        // The first matching reply is the result and stays it; a match ends the capture,
        // and only a match teaches the server's address.
        if (!result.empty() && capture->FResult != result) abort();
        if (!capture->FResult.empty()) {
            if (capture->FResult.find("<hunt>") == std::string::npos || !capture->Terminated()) abort();
            result = capture->FResult;
        }
        if (result.empty() && tarnwick::ServerAddr != 0) abort();
    }
    return 0;
}
