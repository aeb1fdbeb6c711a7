#pragma once
// Decoding of gzip-encoded reply bodies held in memory: one gzip member (RFC 1952) taken
// apart here, its deflate data inflated by zlib. Data that is not gzip passes unchanged.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarnwick {

class EGZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The little of a byte stream that the decoding needs.
class TStream {
public:
    enum : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
    virtual ~TStream() = default;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string data) : FData(std::move(data)) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;
    const std::string& Data() const { return FData; }

private:
    std::string FData;
    size_t FPos = 0;
};

struct TGzReader;

// A read-only stream over a gzip reader. This base delivers nothing; Seek moves nothing and
// tells the total of the counts asked for through Read.
class TGZipStrClass : public TStream {
public:
    explicit TGZipStrClass(TStream* source);
    ~TGZipStrClass() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;
    // Closes the reader; raises "gzclose error!" when the data it read were damaged.
    virtual void Close();

protected:
    std::unique_ptr<TGzReader> FGzFile;
    int64_t FPosition = 0;
};

class TGUnzipStream : public TGZipStrClass {
public:
    // Raises "Can't gzopen." when the reader cannot be set up. The source stays the caller's.
    explicit TGUnzipStream(TStream* source);
    // Counts the request in the position, then delivers up to count decoded bytes: fewer only
    // at the end of the data or where damage stopped the decoding. Raises "Stream: ..." with
    // the reader's error text when it has nothing more to deliver because of damage.
    int32_t Read(void* buffer, int32_t count) override;
};

// CRC-32 of gzip members, continuing from crc (0 to start): the same values as zlib's crc32.
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

// Raised for a member that inflates beyond the bound; the inflation stops there.
class EGZipTooLarge : public EGZipError {
public:
    using EGZipError::EGZipError;
};

// Without a bound, one small member could exhaust memory and processor time; a resource list
// is a few hundred kilobytes.
inline constexpr size_t kMaxInflatedBody = 4u << 20;

// The decoded text of one gzip member, or the data unchanged when they do not begin with
// the gzip magic bytes. Raises EGZipError for damaged data ("gzclose error!"), and
// EGZipTooLarge as soon as the body grows larger than maxSize.
std::string GUnzipString(const std::string& data, size_t maxSize = kMaxInflatedBody);

}  // namespace tarnwick
