/*
 * Maps a sparse parent entry's stored ranges to byte spans inside its children's body files,
 * without reading the data. The parent's stream 2 bitmap says which children exist, and each one
 * is looked up by its derived key through the caller's Finder. A child's own stream 2 bitmap says
 * which 1 KiB blocks it holds, and its stream 1 location says where they are on disk. Consecutive
 * blocks in the same file become one piece. addTo hands each piece to the assembler as a file
 * range that is opened when the assembler asks for it.
 */
#include "browsercache/chromium/blockfile/ChromiumBlockfileSparseRanges.h"

#include <cstdio>

#include "browsercache/io/ByteReader.h"
#include "browsercache/body/FileBodyStream.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileAddress.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileEntry.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileFormat.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileStore.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_blockfile;

// Stream 2 (sparse header and bitmap) of `record`, at most `limit` bytes.
std::optional<std::string> sparseStream(ChromiumBlockfileStore& store,
                                        const ChromiumBlockfileEntry& record,
                                        std::size_t limit) {
  const std::int32_t size = record.streamSizes[kSparseStream];
  const auto at = ChromiumBlockfileAddress::decode(record.streamAddresses[kSparseStream]);
  // The stream must hold at least the 64-byte header and no more than `limit` bytes; a rankings
  // address cannot hold stream data.
  if (size < static_cast<std::int32_t>(kSparseHeaderSize) ||
      static_cast<std::size_t>(size) > limit || !at || at->type() == kTypeRankings)
    return std::nullopt;
  auto bytes = store.read(*at, static_cast<std::uint64_t>(size));
  // The index magic at offset 8 marks the bytes as a sparse header rather than other data.
  if (!bytes || ByteReader(*bytes).u32(kSparseMagicOffset) != kIndexMagic)
    return std::nullopt;
  return bytes;
}

std::string hex(std::uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

std::optional<ChromiumBlockfileSparseRanges> ChromiumBlockfileSparseRanges::read(
    ChromiumBlockfileStore& store, const ChromiumBlockfileEntry& parent,
    const Finder& find) {
  if (!parent.key) return std::nullopt;
  const auto header =
      sparseStream(store, parent, kSparseHeaderSize + kMaxSparseParentBitmap);
  if (!header) return std::nullopt;
  const ByteReader h(*header);
  const std::uint64_t signature = *h.u64(kSparseSignatureOffset);
  // Child keys are `Range_<parent key>:<signature hex>:<child number hex>`; for example, key K
  // with signature 0x1a2b gives `Range_K:1a2b:`, followed by `3` for child 3.
  const std::string prefix =
      kSparseChildKeyPrefix + *parent.key + ":" + hex(signature) + ":";

  ChromiumBlockfileSparseRanges ranges;
  // There is one bit per child, so a full 8192-byte parent bitmap allows 65536 children of 1 MiB
  // each.
  const std::size_t children = (header->size() - kSparseHeaderSize) * 8;
  for (std::size_t k = 0; k < children; ++k) {
    // Child k is bit k%8 of byte k/8, lowest bit first; for example, child 9 is bit 1 of the
    // bitmap's second byte.
    if (!((*h.u8(kSparseHeaderSize + k / 8) >> (k % 8)) & 1)) continue;
    const auto child = find(prefix + hex(k));
    if (!child || !(child->flags & kEntryFlagSparseChild)) continue;
    const auto control = sparseStream(store, *child,
                                      kSparseHeaderSize + kSparseChildBitmapSize);
    // A child's control stream must be exactly the header plus its 128-byte bitmap, and the
    // signature check below ties it to this parent.
    if (!control || control->size() != kSparseHeaderSize + kSparseChildBitmapSize)
      continue;
    const ByteReader c(*control);
    if (*c.u64(kSparseSignatureOffset) != signature) continue;
    const std::int32_t size1 = child->streamSizes[kBodyStream];
    const auto at1 = ChromiumBlockfileAddress::decode(child->streamAddresses[kBodyStream]);
    if (size1 <= 0 || !at1 || at1->type() == kTypeRankings) continue;
    // locate checks that the child's body fits inside its file or block run and reports the file
    // and offset where it starts.
    const auto span = store.locate(*at1, static_cast<std::uint64_t>(size1));
    if (!span) continue;

    // Child k covers resource bytes from k MiB up to (k+1) MiB; for example, child 3 starts at
    // 3145728.
    const std::uint64_t base = k * kSparseChildSpan;
    auto add = [&](std::uint64_t from, std::uint64_t length) {
      // Blocks past the child's stored body length are dropped, and a block running past it is
      // shortened, so a piece never points beyond the body.
      if (from >= span->length) return;
      length = std::min(length, span->length - from);
      // A block that lies in the same file and starts where the previous piece ends in the
      // resource extends that piece instead of adding another.
      if (!ranges.pieces.empty() && ranges.pieces.back().path == span->path &&
          ranges.pieces.back().offset + ranges.pieces.back().length == base + from) {
        ranges.pieces.back().length += length;  // the next block of a run
        return;
      }
      ranges.pieces.push_back({base + from, length, span->path, span->offset + from});
    };
    const std::size_t blocks = kSparseChildBitmapSize * 8;
    for (std::size_t b = 0; b < blocks; ++b)
      if ((*c.u8(kSparseHeaderSize + b / 8) >> (b % 8)) & 1)
        add(b * kSparseBlockSize, kSparseBlockSize);
    // A range that ends inside a block is kept through its last block.
    const auto lastBlock = static_cast<std::int32_t>(*c.u32(kSparseLastBlockOffset));
    const auto lastLength = static_cast<std::int32_t>(*c.u32(kSparseLastBlockLengthOffset));
    // The partial last block is added only when its bit is unset and its length is 1 to 1023; for
    // example, lastBlock 5 with length 300 adds resource bytes base+5120 to base+5420.
    if (lastBlock >= 0 && static_cast<std::size_t>(lastBlock) < blocks &&
        lastLength > 0 && static_cast<std::uint64_t>(lastLength) < kSparseBlockSize &&
        !((*c.u8(kSparseHeaderSize + lastBlock / 8) >> (lastBlock % 8)) & 1))
      add(static_cast<std::uint64_t>(lastBlock) * kSparseBlockSize,
          static_cast<std::uint64_t>(lastLength));
  }
  return ranges;
}

void ChromiumBlockfileSparseRanges::addTo(SparseRangeAssembler* assembler) const {
  for (const Piece& p : pieces) {
    // Path and file offset are copied into the callback, so it stays usable after this object is
    // gone.
    const std::string path = p.path;
    const std::uint64_t at = p.fileOffset;
    assembler->add(p.offset, p.length,
                   [path, at](std::uint64_t skip, std::uint64_t length,
                              std::unique_ptr<BodyStream>* piece) {
                     // The assembler may ask for only part of a piece: `skip` moves into it, and
                     // `length` bounds the read.
                     return FileBodyStream::openRange(
                         path, at + skip, static_cast<std::int64_t>(length), piece);
                   });
  }
}

}  // namespace tessarine::browsercache
