// Reply reassembly: follows one HTTP reply at a time through its TCP segments in sequence
// order, then removes the chunk framing, decodes gzip and UTF-8 and tests the body.

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "text/cp1251.h"
#include "capture/gzip.h"
#include "capture/sniffer_thread.h"
#include "text/str_utils.h"

namespace tarnwick {

uint32_t ServerAddr = 0;

void InitSnifferUnit() { ServerAddr = 0; }

uint32_t SwapDWord(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

namespace {

// Any sender on the interface can send HTTP-looking data. A resource list is a few hundred
// kilobytes, so these leave room to spare: a header block longer than kMaxHeader, or a reply
// in progress (or a decoded body) longer than kMaxReply, is dropped as damaged.
constexpr size_t kMaxHeader = 64u << 10;
constexpr size_t kMaxReply = 4u << 20;
static_assert(kMaxReply == kMaxInflatedBody);
// The log of one capture stops growing here: it reaches the log file whole on every pass.
constexpr size_t kMaxLog = 1u << 20;

// The content length of a reply that gives none: no body reaches it.
constexpr int64_t kNoContentLength = INT64_MAX;

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

bool Contains(std::string_view text, std::string_view part) {
    // memmem must not be given a null pointer, which the view of a missing header holds.
    return !part.empty() && part.size() <= text.size() &&
           memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

// Whether the body declares UTF-8. Every body is scanned whole when it does not, so the scan
// looks for the needle's "-", a rare byte in markup, with memchr, and compares around it.
bool DeclaresUtf8(std::string_view body) {
    constexpr std::string_view kDecl = "encoding=\"utf-8\"";
    constexpr size_t kAnchor = kDecl.find('-');
    for (size_t from = kAnchor; from < body.size();) {
        const auto* p = static_cast<const char*>(memchr(body.data() + from, '-', body.size() - from));
        if (!p) return false;
        const size_t at = static_cast<size_t>(p - body.data());
        if (body.substr(at - kAnchor, kDecl.size()) == kDecl) return true;
        from = at + 1;
    }
    return false;
}

// The value of the first header line with that name (any letter case); empty when none.
std::string_view HeaderValue(const TStringList& headers, std::string_view name) {
    const int i = headers.IndexOfName(name);
    return i < 0 ? std::string_view() : headers.ValueView(i);
}

// The capture's start-up creates the header list; a thread that is driven without running
// (tests, replays) gets it here.
void EnsureHeaders(std::unique_ptr<TStringList>& headers) {
    if (headers) return;
    headers = std::make_unique<TStringList>();
    headers->NameValueSeparator = ':';
}

void AppendLog(std::string& log, std::string_view text) {
    if (log.size() + text.size() <= kMaxLog) log.append(text);
}

// Frees the memory of a text, not only its contents: a dropped reply may have been large.
void Release(std::string& s) { std::string().swap(s); }

// The fields of a TCP segment that the reassembly uses.
struct TSegment {
    uint32_t Source;  // the IP source bytes as they stand, comparable with ServerAddr
    uint32_t Seq;
    bool Fin;
    std::string_view Payload;
};

enum class THeaderBlock { Open, Ended, TooLong };

// Adds a segment's part of the header block to `text`. When the block ends in this segment,
// `payload` keeps only what follows the empty line: the start of the body.
THeaderBlock CollectHeaderBlock(std::string& text, std::string_view& payload) {
    // The empty line may straddle the segment boundary; a sender's segmentation must not lose
    // the reply.
    size_t straddle = 0;
    for (size_t j = 3; j >= 1 && straddle == 0; --j)
        if (text.size() >= j && std::string_view(text).ends_with(kHeaderEnd.substr(0, j)) &&
            payload.starts_with(kHeaderEnd.substr(j)))
            straddle = j;
    if (straddle) {
        text.resize(text.size() - straddle);
        payload.remove_prefix(kHeaderEnd.size() - straddle);
    } else if (const size_t cut = payload.find(kHeaderEnd); cut != std::string_view::npos) {
        text.append(payload.substr(0, cut));
        payload.remove_prefix(cut + kHeaderEnd.size());
    } else {
        // Up to 3 bytes of it may be the start of the empty line.
        if (text.size() + payload.size() > kMaxHeader + 3) return THeaderBlock::TooLong;
        text.append(payload);
        return THeaderBlock::Open;
    }
    // Split into lines only once bounded: short lines cost far more as a list.
    return text.size() > kMaxHeader ? THeaderBlock::TooLong : THeaderBlock::Ended;
}

// The header values that tell when the reply is complete and how its body is encoded. Read
// once per reply: a large reply arrives in hundreds of segments.
void ReadFraming(const TStringList& headers, int64_t& contentLength, bool& chunked, bool& gzip) {
    const std::string_view length = HeaderValue(headers, "Content-Length");
    contentLength = Trim(length).empty() ? kNoContentLength : StrToIntLoose(length);
    chunked = Trim(HeaderValue(headers, "Transfer-Encoding")) == "chunked";
    gzip = Trim(HeaderValue(headers, "Content-Encoding")) == "gzip";
}

// Whether the reply ends with the segment that added body[before..] to it.
bool ReplyComplete(bool fin, std::string_view body, size_t before, int64_t contentLength, bool chunked) {
    if (fin || static_cast<int64_t>(body.size()) >= contentLength) return true;
    // The last chunk may straddle the segment boundary too: look from 4 bytes before it.
    return chunked && body.find(kLastChunk, before - std::min<size_t>(before, 4)) != std::string_view::npos;
}

// A chunk-size line: hexadecimal digits only, with a value of 32 bits.
uint64_t ChunkSize(std::string_view line) {
    int32_t size = 0;
    if (!ParseInt32(line, TIntegerSyntax{.Sign = false, .Decimal = false}, size))
        throw EConvertError("'0x" + std::string(line.substr(0, 40)) + "' is not a valid integer value");
    return static_cast<uint32_t>(size);
}

// Appends the data of the chunks of `raw` to `body`, reading forward once. Ends when what is
// left after a chunk is exactly the last-chunk line and the empty line; anything else that
// is not a size line (trailer fields, an empty chunked body, extensions) raises
// EConvertError, with `body` holding what was decoded until then.
void DecodeChunks(const std::string& raw, std::string& body) {
    body.reserve(raw.size());
    size_t pos = 0;
    for (;;) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string_view line =
            std::string_view(raw).substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? raw.size() : eol + 2;
        const uint64_t size = ChunkSize(line);
        const size_t left = raw.size() - pos;
        body.append(raw, pos, static_cast<size_t>(std::min<uint64_t>(size, left)));
        pos += static_cast<size_t>(std::min<uint64_t>(size + 2, left));
        if (std::string_view(raw).substr(pos) == kLastChunk) return;
    }
}

// Removes the chunk framing and the gzip encoding of a complete reply's body, then turns
// declared UTF-8 into Windows-1251. False when it inflates beyond kMaxReply. An error leaves
// the body as far as it was decoded.
bool DecodeBody(std::string& body, bool chunked, bool gzip, std::string& log) {
    if (chunked) {
        std::string raw;
        raw.swap(body);
        AppendLog(log, "chuncked\r\n");
        DecodeChunks(raw, body);
    }
    if (gzip) {
        AppendLog(log, "gzip\r\n");
        try {
            body = GUnzipString(body, kMaxReply);
        } catch (const EGZipTooLarge&) {
            return false;
        }
    }
    if (DeclaresUtf8(body)) body = Utf8ToAnsi(body);
    return true;
}

}  // namespace

void TSnifferThread::ProcessPacket(uint16_t Len) {
    if (Terminated()) return;  // a match ends the capture: the first result stays
    // The IP and TCP headers, read in place: this runs for every datagram on the interface and
    // dismisses most of them (other protocols and hosts), so it takes no allocation and no call.
    const uint8_t* const ip = FBuffer;
    if (Len < 20 || ip[9] != 6) return;
    uint32_t source;
    std::memcpy(&source, ip + 12, 4);
    if (ServerAddr != 0 && source != ServerAddr) return;
    const size_t ipHeader = (ip[0] & 0x0Fu) * 4u;
    if (ipHeader < 20 || ipHeader + 20 > Len) return;
    const uint8_t* const tcp = ip + ipHeader;
    const size_t tcpHeader = (tcp[12] >> 4) * 4u;
    if (tcpHeader < 20 || ipHeader + tcpHeader > Len) return;
    uint32_t rawSeq;
    std::memcpy(&rawSeq, tcp + 4, 4);
    const TSegment segment{.Source = source,
                           .Seq = std::endian::native == std::endian::little ? SwapDWord(rawSeq) : rawSeq,
                           .Fin = (tcp[13] & 1) != 0,
                           .Payload = {reinterpret_cast<const char*>(tcp + tcpHeader), Len - ipHeader - tcpHeader}};

    // Idle at once, the reply's memory given back.
    const auto dropReply = [this] {
        FNextSeq = 0;
        Release(FBody);
        Release(FHeaderText);
    };

    // While a reply is in progress no other can begin.
    if (FNextSeq == 0 && segment.Payload.starts_with("HTTP")) {
        FHeaderText.clear();
        FBody.clear();
        EnsureHeaders(FHeaders);
        FHeaders->Clear();
        FHeaderDone = false;
        FContentLength = kNoContentLength;
        FChunked = FGzip = false;
        FNextSeq = segment.Seq;
        FMissCount = 0;
    }
    if (segment.Seq != FNextSeq) {
        if (FMissCount < INT32_MAX) ++FMissCount;  // while idle it counts on for ever
        if (FMissCount > 10 && FNextSeq != 0) dropReply();
        return;
    }
    FMissCount = 0;

    std::string_view payload = segment.Payload;
    if (!FHeaderDone) {
        const THeaderBlock block = CollectHeaderBlock(FHeaderText, payload);
        if (block == THeaderBlock::TooLong) return dropReply();
        if (block == THeaderBlock::Ended) {
            FHeaderDone = true;
            EnsureHeaders(FHeaders);
            FHeaders->SetText(FHeaderText);
            FBody.clear();
            ReadFraming(*FHeaders, FContentLength, FChunked, FGzip);
            if (!Contains(HeaderValue(*FHeaders, "Content-Type"), FContentType)) {
                FNextSeq = 0;
                return;
            }
            AppendLog(FLog, FHeaders->Text() + "\r\n");
        }
    }

    // Until its header block has ended, this is the reply's header text; the end empties it.
    if (FBody.size() + payload.size() > kMaxReply) return dropReply();
    const size_t before = FBody.size();
    FBody.append(payload);
    if (!ReplyComplete(segment.Fin, FBody, before, FContentLength, FChunked)) {
        FNextSeq = segment.Seq + static_cast<uint32_t>(segment.Payload.size());
        return;
    }

    // An error while decoding leaves the state where it arose.
    if (!DecodeBody(FBody, FChunked, FGzip, FLog)) return dropReply();
    if (!Contains(FBody, FMarker)) {
        FNextSeq = 0;
        Release(FBody);
        return;
    }
    if (FMarker == "<hunt>") ServerAddr = segment.Source;
    AppendLog(FLog, FBody.substr(0, 150) + "..." + std::to_string(FBody.size()) + "\r\n");
    FResult = std::move(FBody);
    FBody.clear();
    Terminate();
}

}  // namespace tarnwick
