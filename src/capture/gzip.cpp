/*
 * Decodes one in-memory gzip member. TGUnzipStream owns a TGzReader, which pulls bytes from a
 * source TStream into its 64 KiB buffer and parses the member header itself. The reader hands the
 * raw deflate data to zlib and checks the trailer's CRC and length at the end. Data not starting
 * with the gzip magic is copied through unchanged. GUnzipString drives this over a TMemoryStream,
 * growing its result step by step, and lets Close report damage.
 */
#include "capture/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace tarnwick {

// ---- CRC-32 ---------------------------------------------------------------------------
// zlib's crc32 takes a sixth of the time of inflate itself; libdeflate's folds with carry-less
// multiplication where the processor has it.

uint32_t Crc32(uint32_t crc, const void* data, size_t length) { return libdeflate_crc32(crc, data, length); }

// ---- TMemoryStream --------------------------------------------------------------------

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    // Returns 0 for a non-positive count and at or past the end; Seek may leave FPos beyond the
    // data.
    if (count <= 0 || FPos >= FData.size()) return 0;
    const size_t n = std::min(static_cast<size_t>(count), FData.size() - FPos);
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    // If Seek left FPos past the end, resize fills the gap with zero bytes.
    if (FData.size() < FPos + n) FData.resize(FPos + n);
    std::memcpy(FData.data() + FPos, buffer, n);
    FPos += n;
    return count;
}

int32_t TMemoryStream::Seek(int32_t offset, uint16_t origin) {
    // Any other origin counts from the beginning, and a negative result is clamped to 0. For
    // example, Seek(-10, soFromCurrent) at position 4 gives 0, while positions past the end are
    // kept.
    int64_t base = origin == soFromCurrent ? static_cast<int64_t>(FPos)
                   : origin == soFromEnd   ? static_cast<int64_t>(FData.size())
                                           : 0;
    FPos = static_cast<size_t>(std::max<int64_t>(0, base + offset));
    return static_cast<int32_t>(FPos);
}

// ---- the gzip reader ------------------------------------------------------------------

struct TGzReader {
    // In End and Failed, every later Read repeats the same outcome, so a failure is never retried.
    enum class Mode { PassThrough, Member, End, Failed };

    TStream* Source = nullptr;
    z_stream Zs{};
    Mode State = Mode::PassThrough;
    bool EndedInDeflate = false;  // failed because the data ran out inside the deflate data
    std::string Error;
    uint32_t Crc = 0;
    // Crc and Total cover every inflated byte and are compared with the trailer; Total wraps
    // modulo 2^32, like the trailer's length field.
    uint32_t Total = 0;
    unsigned char In[65536];

    ~TGzReader() { inflateEnd(&Zs); }

    // Makes at least n unread bytes available if the source has them; false otherwise.
    bool Ensure(size_t n) {
        if (Zs.avail_in >= n) return true;
        // Moves the unread tail to the front so all free space follows it; a request larger than
        // In can never be met and returns false.
        if (Zs.avail_in > 0 && Zs.next_in != In) std::memmove(In, Zs.next_in, Zs.avail_in);
        Zs.next_in = In;
        while (Zs.avail_in < n) {
            const int32_t got = Source->Read(In + Zs.avail_in, static_cast<int32_t>(sizeof In - Zs.avail_in));
            if (got <= 0) return false;
            Zs.avail_in += static_cast<uInt>(got);
        }
        return true;
    }

    int GetByte() {
        if (!Ensure(1)) return -1;
        --Zs.avail_in;
        return *Zs.next_in++;
    }

    bool Skip(size_t n) {
        for (; n > 0; --n)
            if (GetByte() < 0) return false;
        return true;
    }

    bool SkipZeroTerminated() {
        for (;;) {
            const int c = GetByte();
            if (c <= 0) return c == 0;
        }
    }

    void Fail(std::string error, bool endedInDeflate = false) {
        State = Mode::Failed;
        Error = std::move(error);
        EndedInDeflate = endedInDeflate;
    }

    void Open() {
        // Peeks without consuming: the bytes stay buffered, so PassThrough delivers them first. A
        // lone 0x1F byte counts as gzip and fails in ReadHeader.
        const bool haveTwo = Ensure(2);
        if (Zs.avail_in == 0 || Zs.next_in[0] != 0x1F || (haveTwo && Zs.next_in[1] != 0x8B)) {
            State = Mode::PassThrough;
            return;
        }
        State = Mode::Member;
        if (!ReadHeader()) Fail("data error");
        Crc = 0;
    }

    bool ReadHeader() {
        if (!Skip(2)) return false;  // magic
        const int method = GetByte(), flags = GetByte();
        // Only method 8 is accepted and the three reserved flag bits must be clear; end of input
        // shows as -1 and fails here too.
        if (method != 8 || flags < 0 || (flags & 0xE0) != 0) return false;
        if (!Skip(6)) return false;  // modification time, extra flags, operating system
        // A little-endian length, then that many bytes: lo 0x10, hi 0x01 skips 272.
        if (flags & 0x04) {
            const int lo = GetByte(), hi = GetByte();
            if (lo < 0 || hi < 0 || !Skip(static_cast<size_t>(lo | hi << 8))) return false;
        }
        if ((flags & 0x08) && !SkipZeroTerminated()) return false;
        if ((flags & 0x10) && !SkipZeroTerminated()) return false;
        if ((flags & 0x02) && !Skip(2)) return false;
        return true;
    }

    bool ReadTrailer() {
        uint32_t fields[2] = {0, 0};
        for (auto& f : fields)
            for (int i = 0; i < 4; ++i) {
                const int c = GetByte();
                if (c < 0) return false;
                f |= static_cast<uint32_t>(c) << (8 * i);
            }
        return fields[0] == Crc && fields[1] == Total;
    }

    int32_t Read(unsigned char* buffer, int32_t count) {
        if (count <= 0) return 0;
        switch (State) {
        case Mode::End:
            return 0;
        case Mode::Failed:
            // Input that ran out inside the deflate data ends like normal data, leaving the error
            // to Close; any other failure gives -1.
            return EndedInDeflate ? 0 : -1;
        case Mode::PassThrough: {
            int32_t done = static_cast<int32_t>(std::min<uInt>(Zs.avail_in, static_cast<uInt>(count)));
            std::memcpy(buffer, Zs.next_in, static_cast<size_t>(done));
            Zs.next_in += done;
            Zs.avail_in -= static_cast<uInt>(done);
            while (done < count) {
                const int32_t got = Source->Read(buffer + done, count - done);
                if (got <= 0) break;
                done += got;
            }
            return done;
        }
        case Mode::Member:
            break;
        }

        Zs.next_out = buffer;
        Zs.avail_out = static_cast<uInt>(count);
        while (Zs.avail_out > 0) {
            if (Zs.avail_in == 0 && !Ensure(1)) {
                Fail("unexpected end of file", true);
                break;
            }
            unsigned char* const from = Zs.next_out;
            const int ret = inflate(&Zs, Z_NO_FLUSH);
            const auto produced = static_cast<uInt>(Zs.next_out - from);
            // Only the bytes this inflate call wrote are added, so each output byte enters the CRC
            // once.
            Crc = Crc32(Crc, from, produced);
            Total += produced;
            if (ret == Z_STREAM_END) {
                // inflate stops at the end of the deflate data, so the trailer comes from the
                // bytes left after it; anything after the trailer is ignored.
                if (ReadTrailer())
                    State = Mode::End;
                else
                    Fail("data error");
                break;
            }
            if (ret != Z_OK) {
                Fail(Zs.msg ? Zs.msg : zError(ret));
                break;
            }
        }
        const auto delivered = static_cast<int32_t>(count - static_cast<int32_t>(Zs.avail_out));
        // Bytes inflated before a failure are delivered first; -1 comes only from a call that
        // delivers none.
        if (delivered == 0 && State == Mode::Failed && !EndedInDeflate) return -1;
        return delivered;
    }
};

// ---- the streams ----------------------------------------------------------------------

TGZipStrClass::TGZipStrClass(TStream* /*source*/) {}
TGZipStrClass::~TGZipStrClass() = default;

int32_t TGZipStrClass::Read(void*, int32_t) { return 0; }
int32_t TGZipStrClass::Write(const void*, int32_t) { return 0; }
int32_t TGZipStrClass::Seek(int32_t, uint16_t) { return static_cast<int32_t>(static_cast<uint32_t>(FPosition)); }

void TGZipStrClass::Close() {
    if (!FGzFile) return;
    const bool failed = FGzFile->State == TGzReader::Mode::Failed;
    FGzFile.reset();
    if (failed) throw EGZipError("gzclose error!");
}

TGUnzipStream::TGUnzipStream(TStream* source) : TGZipStrClass(source) {
    auto reader = std::make_unique<TGzReader>();
    reader->Source = source;
    // Negative window bits make zlib inflate raw deflate data, since the reader handles header and
    // trailer itself.
    if (inflateInit2(&reader->Zs, -MAX_WBITS) != Z_OK) {
        reader->Zs = z_stream{};  // nothing to end
        throw EGZipError("Can't gzopen.");
    }
    reader->Open();
    FGzFile = std::move(reader);
}

int32_t TGUnzipStream::Read(void* buffer, int32_t count) {
    // Counted before reading and regardless of what is delivered.
    FPosition += count;
    if (!FGzFile) return 0;
    const int32_t n = FGzFile->Read(static_cast<unsigned char*>(buffer), count);
    if (n < 0) throw EGZipError(("Stream: " + FGzFile->Error).substr(0, 79));
    return n;
}

std::string GUnzipString(const std::string& data, size_t maxSize) {
    // Reads in large steps straight into the result: the same text as reading 1024 bytes at a
    // time, since every read but the last delivers all it was asked for. The trailer's length
    // field, a hint only, sizes the first step so that a usual body inflates in one call; a
    // lying hint costs at most kFirstStepCap of zeroed memory.
    constexpr size_t kStep = 64 * 1024, kFirstStepCap = 4u << 20;
    std::string result;
    size_t step = kStep;
    if (data.size() >= 18 && static_cast<unsigned char>(data[0]) == 0x1F) {
        size_t hint = 0;
        for (int i = 0; i < 4; ++i)
            hint |= static_cast<size_t>(static_cast<unsigned char>(data[data.size() - 4 + i])) << (8 * i);
        // Deflate cannot expand more than about 1032 to 1; a larger claim is not believed.
        step = std::max(kStep, std::min({hint + 1, maxSize + 1, data.size() * 1032, kFirstStepCap}));
    }
    TMemoryStream source(data);
    TGUnzipStream stream(&source);
    std::exception_ptr error;
    try {
        for (;;) {
            const size_t old = result.size();
            result.resize(old + step);
            const int32_t n = stream.Read(result.data() + old, static_cast<int32_t>(step));
            result.resize(old + static_cast<size_t>(n));
            // Applies to pass-through data too.
            if (result.size() > maxSize) throw EGZipTooLarge("Stream: inflated body too large");
            // A short read means the end, or a truncated member whose failure Close raises.
            if (static_cast<size_t>(n) < step) break;
            step = kStep;
        }
    } catch (...) {
        error = std::current_exception();
    }
    stream.Close();  // its error, if any, is the one the caller gets
    if (error) std::rethrow_exception(error);
    return result;
}

}  // namespace tarnwick
