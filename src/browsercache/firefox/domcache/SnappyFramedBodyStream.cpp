#include "browsercache/firefox/domcache/SnappyFramedBodyStream.h"

#include <algorithm>
#include <cstring>

#include <isa-l/crc.h>
#include <snappy-c.h>

#include "browsercache/body/ContentDecoder.h"
#include "browsercache/firefox/domcache/FirefoxDomCacheFormat.h"
#include "browsercache/io/ByteReader.h"

namespace tessarine::browsercache {
namespace {

using namespace firefox_domcache;

enum class Kind { kIdentifier, kCompressed, kUncompressed, kSkipped, kReserved };

struct ChunkHeader {
  Kind kind;
  std::uint32_t length;  // of what follows the header
};

ChunkHeader headerOf(const ByteReader& bytes) {
  const std::uint8_t type = bytes.u8(0).value_or(kFirstReservedUnskippable);
  const std::uint32_t length = std::uint32_t{bytes.u8(1).value_or(0)} |
                               std::uint32_t{bytes.u8(2).value_or(0)} << 8 |
                               std::uint32_t{bytes.u8(3).value_or(0)} << 16;
  Kind kind = Kind::kSkipped;  // padding and reserved skippable chunks
  if (type == kStreamIdentifier) kind = Kind::kIdentifier;
  else if (type == kCompressedChunk) kind = Kind::kCompressed;
  else if (type == kUncompressedChunk) kind = Kind::kUncompressed;
  else if (type >= kFirstReservedUnskippable && type <= kLastReservedUnskippable)
    kind = Kind::kReserved;
  return {kind, length};
}

// Why a chunk with this header cannot be sound; nullptr when it can be.
const char* faultOf(const ChunkHeader& h, bool first) {
  if (first && h.kind != Kind::kIdentifier) return "it does not start with Snappy's stream identifier";
  switch (h.kind) {
    case Kind::kIdentifier:
      return h.length == kStreamMagic.size() ? nullptr : "a stream identifier of another length";
    case Kind::kCompressed:
      if (h.length <= kChunkCrcSize) return "a compressed chunk too short to hold its data";
      return h.length - kChunkCrcSize <= kMaxCompressedData
                 ? nullptr
                 : "a compressed chunk longer than 64 KiB can compress to";
    case Kind::kUncompressed:
      if (h.length < kChunkCrcSize) return "an uncompressed chunk too short for its checksum";
      return h.length - kChunkCrcSize <= kMaxChunkData ? nullptr
                                                       : "an uncompressed chunk of over 64 KiB";
    case Kind::kSkipped: return nullptr;
    case Kind::kReserved: return "a reserved chunk type that may not be skipped";
  }
  return nullptr;
}

// The decoded length a compressed chunk's preamble declares, or why it
// declares none a chunk may have.
const char* declaredLength(const char* data, std::size_t size, std::size_t* length) {
  if (snappy_uncompressed_length(data, size, length) != SNAPPY_OK)
    return "a compressed chunk without a readable length";
  return *length <= kMaxChunkData ? nullptr : "a chunk expanding beyond 64 KiB";
}

// The checksum Firefox stores: CRC-32C without its final inversion, masked
// as Snappy's framing masks it.
std::uint32_t storedChecksumOf(const char* data, std::size_t size) {
  const std::uint32_t crc =
      crc32_iscsi(reinterpret_cast<unsigned char*>(const_cast<char*>(data)),
                  static_cast<int>(size), 0xFFFFFFFFu);
  return ((crc >> 15) | (crc << 17)) + kCrcMaskDelta;
}

std::string at(std::uint64_t offset, const char* why) {
  return "the body's Snappy framing at byte " + std::to_string(offset) + ": " + why;
}

}  // namespace

Status snappyFramedLength(const FramedReadAt& readAt, std::uint64_t size,
                          std::uint64_t* length) {
  *length = 0;
  std::uint64_t total = 0;
  for (std::uint64_t pos = 0; pos < size;) {
    unsigned char head[kChunkHeaderSize];
    if (size - pos < sizeof head || !readAt(pos, head, sizeof head))
      return Status::damaged(at(pos, "the body ends inside a chunk header"));
    const ChunkHeader h = headerOf(ByteReader(head, sizeof head));
    if (const char* fault = faultOf(h, pos == 0)) return Status::damaged(at(pos, fault));
    const std::uint64_t data = pos + kChunkHeaderSize;
    if (h.length > size - data) return Status::damaged(at(pos, "a chunk running past the end"));
    if (h.kind == Kind::kIdentifier) {
      char magic[kStreamMagic.size()];
      if (!readAt(data, magic, sizeof magic) ||
          std::string_view(magic, sizeof magic) != kStreamMagic)
        return Status::damaged(at(pos, "a stream identifier that is not Snappy's"));
    } else if (h.kind == Kind::kCompressed) {
      char preamble[kMaxPreamble];
      const std::size_t n = std::min<std::size_t>(sizeof preamble, h.length - kChunkCrcSize);
      std::size_t declared = 0;
      if (!readAt(data + kChunkCrcSize, preamble, n))
        return Status::damaged(at(pos, "a chunk running past the end"));
      if (const char* fault = declaredLength(preamble, n, &declared))
        return Status::damaged(at(pos, fault));
      total += declared;
    } else if (h.kind == Kind::kUncompressed) {
      total += h.length - kChunkCrcSize;
    }
    if (total > kMaxDecodedBody) return Status::damaged(at(pos, "a body of more than 8 GiB"));
    pos = data + h.length;
  }
  *length = total;
  return Status::ok();
}

SnappyFramedBodyStream::SnappyFramedBodyStream(std::unique_ptr<BodyStream> framed)
    : framed_(std::move(framed)), data_(kMaxChunkData) {}

bool SnappyFramedBodyStream::fail(std::string why) {
  error_ = std::move(why);
  return false;
}

bool SnappyFramedBodyStream::readFramed(char* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  while (*got < n) {
    const std::int64_t r = framed_->read(buf + *got, n - *got);
    if (r < 0) return fail(framed_->error());
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  framedPos_ += *got;
  return true;
}

bool SnappyFramedBodyStream::nextChunk() {
  for (;;) {
    const std::uint64_t pos = framedPos_;
    char head[kChunkHeaderSize];
    std::size_t got = 0;
    if (!readFramed(head, sizeof head, &got)) return false;
    if (got == 0) {
      ended_ = true;
      return false;
    }
    if (got < sizeof head) return fail(at(pos, "the body ends inside a chunk header"));
    const ChunkHeader h = headerOf(ByteReader(head, sizeof head));
    if (const char* fault = faultOf(h, !started_)) return fail(at(pos, fault));
    started_ = true;

    if (h.kind == Kind::kSkipped) {
      // Up to 16 MiB that mean nothing: read past a piece at a time.
      payload_.resize(kMaxChunkData);
      for (std::uint32_t left = h.length; left > 0;) {
        const std::size_t piece = std::min<std::size_t>(left, payload_.size());
        if (!readFramed(payload_.data(), piece, &got)) return false;
        if (got < piece) return fail(at(pos, "the body ends inside a chunk"));
        left -= static_cast<std::uint32_t>(piece);
      }
      continue;
    }
    payload_.resize(h.length);
    if (!readFramed(payload_.data(), h.length, &got)) return false;
    if (got < h.length) return fail(at(pos, "the body ends inside a chunk"));
    if (h.kind == Kind::kIdentifier) {
      if (std::string_view(payload_.data(), payload_.size()) != kStreamMagic)
        return fail(at(pos, "a stream identifier that is not Snappy's"));
      continue;
    }

    const ByteReader chunk(payload_.data(), payload_.size());
    const std::uint32_t stored = chunk.u32(0).value_or(0);
    const char* data = payload_.data() + kChunkCrcSize;
    const std::size_t size = payload_.size() - kChunkCrcSize;
    std::size_t decoded = size;
    if (h.kind == Kind::kCompressed) {
      if (const char* fault = declaredLength(data, size, &decoded)) return fail(at(pos, fault));
      std::size_t room = decoded;
      if (snappy_uncompress(data, size, data_.data(), &room) != SNAPPY_OK || room != decoded)
        return fail(at(pos, "a compressed chunk that does not decode to the length it declares"));
    } else {
      std::memcpy(data_.data(), data, size);
    }
    if (storedChecksumOf(data_.data(), decoded) != stored)
      return fail(at(pos, "a chunk whose checksum does not match its bytes"));
    decodedSize_ += decoded;
    if (decodedSize_ > kMaxDecodedBody) return fail(at(pos, "a body of more than 8 GiB"));
    dataSize_ = decoded;
    dataPos_ = 0;
    if (decoded > 0) return true;
  }
}

std::int64_t SnappyFramedBodyStream::read(char* buf, std::size_t n) {
  if (!error_.empty()) return -1;
  if (n == 0) return 0;
  while (dataPos_ == dataSize_) {
    if (ended_) return 0;
    if (!nextChunk()) return error_.empty() ? 0 : -1;
  }
  const std::size_t k = std::min(n, dataSize_ - dataPos_);
  std::memcpy(buf, data_.data() + dataPos_, k);
  dataPos_ += k;
  return static_cast<std::int64_t>(k);
}

}  // namespace tessarine::browsercache
