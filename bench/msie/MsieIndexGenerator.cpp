/*
 * Builds a synthetic index.dat entirely in one in-memory string and writes it in one go. Entries
 * are first placed in hash-table buckets, which fixes how many tables exist and so where the
 * records start. The file is then sized and checked against the bitmap's capacity, and the local
 * files are written before the header, because their sizes go into the header total and the
 * records. Tables, bitmap and records all address blocks of 0x80 bytes counted from the end of the
 * 0x4000-byte header, so any change to a block count shifts every offset after it.
 */
#include "MsieIndexGenerator.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace tessarine::bench {
namespace {

constexpr std::uint32_t kHeader = 0x4000;
constexpr std::uint32_t kBlock = 0x80;
constexpr std::uint32_t kTableBlocks = 32;
constexpr std::uint32_t kRecordBlocks = 2;
constexpr std::uint32_t kBuckets = 64;
constexpr std::uint32_t kBucketSlots = 7;
constexpr std::uint32_t kBitmap = 0x250;
// Eight blocks per bitmap byte after the bitmap's start: (0x4000 - 0x250) * 8 = 126,336 blocks,
// about 60,000 two-block records.
constexpr std::uint32_t kBitmapBlocks = (kHeader - kBitmap) * 8;
constexpr std::uint32_t kGrowBlocks = 128;  // files grow by 0x4000 bytes
constexpr std::uint32_t kBodySize = 35;
// 2026-12-11 13:15:26 as FAT date (low u16) and time (high u16).
constexpr std::uint32_t kFatTime = 0x5D8Bu | (0x69EDu << 16);
constexpr std::uint64_t kFileTime = 134100000000000000ull;

// Little-endian, byte by byte, so the layout does not depend on the host's byte order.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string& b, std::size_t at, std::uint64_t v) {
  put32(b, at, static_cast<std::uint32_t>(v));
  put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// The terminator goes one byte past the text, so the caller must leave room for it.
void putText(std::string& b, std::size_t at, std::string_view s) {
  b.replace(at, s.size(), s);
  b[at + s.size()] = '\0';
}
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// FNV-1a: spreads the URLs over the buckets the way a real hash does.
std::uint32_t hashOf(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

std::string MsieIndexGenerator::url(int i, int pictureEvery) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "http://bench.example/site/%06d/%s?v=%d", i,
                isPicture(i, pictureEvery) ? "picture.gif" : "app.js", i % 97);
  return buf;
}

std::string MsieIndexGenerator::directory(int i) {
  static const char* const names[] = {"BNCHAAAA", "BNCHBBBB", "BNCHCCCC", "BNCHDDDD"};
  return names[i % 4];
}

std::string MsieIndexGenerator::fileName(int i, int pictureEvery) {
  char buf[48];
  std::snprintf(buf, sizeof buf, isPicture(i, pictureEvery) ? "picture%06d[0].gif" : "app%06d[0].js", i);
  return buf;
}

bool MsieIndexGenerator::write(const std::string& folder, const Options& options) {
  const int n = options.entries < 0 ? 0 : options.entries;
  const int first = options.first;

  // Place every entry in the first table whose bucket has room.
  struct Placement { std::uint32_t table, slot, key; };
  std::vector<Placement> placed(static_cast<std::size_t>(n));
  std::vector<std::vector<std::uint8_t>> fill;  // per table, per bucket
  for (int i = 0; i < n; ++i) {
    const std::uint32_t h = hashOf(url(first + i, options.pictureEvery));
    // The bucket comes from bits 6 to 11 of the hash, and the key keeps the hash with its low six
    // bits cleared. Example: h = 0x12345 gives bucket 13 and key 0x12340.
    const std::uint32_t bucket = (h >> 6) % kBuckets;
    std::uint32_t t = 0;
    // Walks the tables in order and opens a new one when every existing table has that bucket full
    // (7 entries). The slot is bucket * 7 + the entries already there, e.g. bucket 5 holding two
    // gives slot 37.
    for (;; ++t) {
      if (t == fill.size()) fill.emplace_back(kBuckets, 0);
      if (fill[t][bucket] < kBucketSlots) break;
    }
    placed[i] = {t, bucket * kBucketSlots + fill[t][bucket]++, h & ~0x3Fu};
  }
  // Even with no entries, one table is written.
  const std::uint32_t tables = fill.empty() ? 1 : static_cast<std::uint32_t>(fill.size());
  const std::uint64_t used = std::uint64_t{tables} * kTableBlocks +
                             std::uint64_t{static_cast<std::uint32_t>(n)} * kRecordBlocks;
  // Rounded up to whole grow steps. Example: one entry uses 32 + 2 = 34 blocks, so the total is
  // 128 blocks and the file is 0x4000 + 128 * 0x80 = 0x8000 bytes.
  const std::uint64_t total = (used + kGrowBlocks - 1) / kGrowBlocks * kGrowBlocks;
  if (total > kBitmapBlocks) return false;

  // The local files first: their sizes go into the records.
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (int d = 0; d < 4; ++d) fs::create_directories(fs::path(folder) / directory(d), ec);
  if (ec) return false;
  // Defaults to 35 bytes even when no file is written, so every record still names a size.
  std::vector<std::uint32_t> sizes(static_cast<std::size_t>(n), kBodySize);
  std::uint64_t bodyBytes = 0;
  std::uint32_t perDirectory[4] = {};
  const std::string plain(kBodySize, 'x');
  for (int i = 0; i < n; ++i) {
    const int g = first + i;
    ++perDirectory[g % 4];
    // A recorded size wins: no file is written and the body callback is never called.
    if (options.recordedSize) {
      sizes[static_cast<std::size_t>(i)] = options.recordedSize;
    } else if (options.withFiles || options.body) {
      const std::string body = options.body ? options.body(g) : plain;
      sizes[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(body.size());
      std::ofstream out(fs::path(folder) / directory(g) / fileName(g, options.pictureEvery),
                        std::ios::binary);
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
      if (!out) return false;
    }
    bodyBytes += sizes[static_cast<std::size_t>(i)];
  }

  // Zero-filled, so blocks beyond `used` stay clear in the bitmap.
  std::string b(kHeader + total * kBlock, '\0');
  putText(b, 0, "Client UrlCache MMF Ver 5.2");
  put32(b, 0x1C, static_cast<std::uint32_t>(b.size()));
  put32(b, 0x20, kHeader);
  put32(b, 0x24, static_cast<std::uint32_t>(total));
  put32(b, 0x28, static_cast<std::uint32_t>(used));
  put64(b, 0x30, 134173696);
  put64(b, 0x38, bodyBytes);
  put32(b, 0x48, 4);
  // Each directory slot is 12 bytes: its entry count, then its 8-character name.
  for (int d = 0; d < 4; ++d) {
    put32(b, 0x4C + 12 * d, perDirectory[d]);
    b.replace(0x50 + 12 * d, 8, directory(d));
  }
  // One bit per used block, lowest bit first. Example: block 9 sets bit 1 of the bitmap's second
  // byte.
  for (std::uint64_t blk = 0; blk < used; ++blk)
    b[kBitmap + blk / 8] = static_cast<char>(b[kBitmap + blk / 8] | (1 << (blk % 8)));

  // Hash tables first, blocks 0.., each linked to the next.
  auto tableAt = [](std::uint32_t t) { return kHeader + t * kTableBlocks * kBlock; };
  for (std::uint32_t t = 0; t < tables; ++t) {
    const std::size_t at = tableAt(t);
    b.replace(at, 4, "HASH");
    put32(b, at + 4, kTableBlocks);
    // The last table links to 0, which ends the chain.
    put32(b, at + 8, t + 1 < tables ? tableAt(t + 1) : 0);
    put32(b, at + 12, t);
    for (std::uint32_t s = 0; s < 510; ++s) {
      // Only the 448 slots the buckets can reach get 3; the remaining slots of the 510 get the
      // other marker.
      const std::uint32_t v = s < kBuckets * kBucketSlots ? 3 : 0xDEADBEEF;
      put32(b, at + 16 + 8 * s, v);
      put32(b, at + 20 + 8 * s, v);
    }
  }

  // Records after the tables.
  const std::uint32_t firstRecord = tableAt(tables);
  for (int i = 0; i < n; ++i) {
    // Each record is 0x100 bytes, laid out in entry order right after the last table.
    const std::size_t at = firstRecord + static_cast<std::size_t>(i) * kRecordBlocks * kBlock;
    for (std::uint32_t k = 0; k < kRecordBlocks * kBlock; k += 4) put32(b, at + k, 0xDEADBEEF);
    const int g = first + i;
    const std::string u = url(g, options.pictureEvery), f = fileName(g, options.pictureEvery);
    b.replace(at, 4, "URL ");
    put32(b, at + 0x04, kRecordBlocks);
    put64(b, at + 0x08, kFileTime);
    // Each record's second time is offset by 10,000,000 * its entry number, so no two records
    // share it.
    put64(b, at + 0x10, kFileTime + 10000000ull * static_cast<std::uint32_t>(g));
    put32(b, at + 0x18, kFatTime);
    put32(b, at + 0x1C, 0);
    put32(b, at + 0x20, sizes[static_cast<std::size_t>(i)]);
    put32(b, at + 0x24, 0);
    put32(b, at + 0x28, 0);
    put32(b, at + 0x2C, 0);
    put32(b, at + 0x30, 0x60);
    // URL, file name and extension follow each other, each NUL-terminated and started on a 4-byte
    // boundary. Example: a 48-character URL ends at 0x98, so the name starts at 0x9C.
    const std::size_t urlAt = 0x68;
    const std::size_t nameAt = align4(urlAt + u.size() + 1);
    const std::size_t extAt = align4(nameAt + f.size() + 1);
    // Rejects entries whose strings would overflow the record's 256 bytes.
    if (extAt + 4 > kRecordBlocks * kBlock) return false;
    put32(b, at + 0x34, urlAt);
    // The directory index g % 4 matches the folder that directory(g) names.
    b[at + 0x38] = static_cast<char>(g % 4);
    b[at + 0x39] = 0;
    b[at + 0x3A] = 0x10;
    b[at + 0x3B] = 0x10;
    put32(b, at + 0x3C, static_cast<std::uint32_t>(nameAt));
    put32(b, at + 0x40, 1);
    put32(b, at + 0x44, 0);
    put32(b, at + 0x48, 0);
    put32(b, at + 0x4C, static_cast<std::uint32_t>(extAt));
    put32(b, at + 0x50, kFatTime);
    put32(b, at + 0x54, 1);
    put32(b, at + 0x58, 0);
    put32(b, at + 0x5C, kFatTime);
    put64(b, at + 0x60, 0);
    putText(b, at + urlAt, u);
    putText(b, at + nameAt, f);
    putText(b, at + extAt, MsieIndexGenerator::isPicture(g, options.pictureEvery) ? "gif" : "js");
    const Placement& p = placed[i];
    // Fills the slot chosen during placement with the key and the record's offset in the file,
    // which links the table to the record.
    const std::size_t slot = tableAt(p.table) + 16 + 8 * p.slot;
    put32(b, slot, p.key);
    put32(b, slot + 4, static_cast<std::uint32_t>(at));
  }

  std::ofstream out(fs::path(folder) / "index.dat", std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

}  // namespace tessarine::bench
