/*
 * Builds a blockfile cache image in memory and writes it to disk at the end. The constructor makes
 * four block files, for address types 1 to 4, and places the statistics record. Each add() builds
 * the key and the stream 0 pickle. It then takes a rankings node, an entry record and stream
 * blocks through allocate()/allocateIn(), and copies the stream bytes into the in-memory blocks
 * with put(). Bodies over 16 KiB go to external files written at once. finish() must come last: it
 * links hash chains and the rankings list, which need every entry's address, then writes records,
 * nodes, `index` and each block file.
 */
#include "ChromiumBlockfileGenerator.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "ChromiumResponsePickle.h"
#include "ChromiumSimpleGenerator.h"

namespace tessarine::bench {
namespace {

constexpr std::uint32_t kIndexMagic = 0xc103cac3u;
constexpr std::uint32_t kIndexVersion = 0x30000;
constexpr std::uint32_t kBlockMagic = 0xc104cac3u;
constexpr std::uint32_t kBlockVersion = 0x20000;
// The hash table starts right after this header, 4 bytes per bucket: 65 536 buckets give 0x170 +
// 262 144 = 262 512 bytes.
constexpr std::size_t kIndexHeader = 0x170;
constexpr std::size_t kBlockHeader = 8192;
constexpr std::size_t kBitmapAt = 0x50;
constexpr std::uint32_t kGrowth = 1024;
// Whole growth steps that the 8 112-byte bitmap can still map.
constexpr std::uint32_t kMaxCapacity = 63 * kGrowth;
// Indexed by address type; type 0 is an external file and has no blocks. Files 0 to 3 hold types 1
// to 4, so a type's first file is number type − 1.
constexpr std::uint32_t kBlockSizeOf[] = {0, 36, 256, 1024, 4096};
// Set in every address handed out, so 0 can mean "no address" to callers.
constexpr std::uint32_t kInUse = 1u << 31;
// A record takes whole 256-byte blocks; its key sits inline at 0x60, and the hash of its first
// 0x5c bytes is stored at 0x5c.
constexpr std::size_t kRecordSize = 256, kInlineKeyAt = 0x60, kRecordHashAt = 0x5c;
// A run never crosses a 4-block group, so a record holds at most 4 × 256 − 0x60 − 1 = 927 key
// bytes.
constexpr std::size_t kMaxRecordBlocks = 4;
// The fixture's statistics record: signature and size, in data_1 blocks 0-1.
constexpr std::uint32_t kStatsSignature = 0xf01427e0u;
constexpr std::uint32_t kStatsSize = 296;
constexpr std::uint32_t kSessionId = 1;
// 2026-12-11 13:18:07 UTC in microseconds since 1601, the fixture's day.
constexpr std::int64_t kStartTime = 0x002fc0f1ce71ab6bLL;

// Overwrite bytes in place, low byte first; the string must already reach `at` plus the width.
void le16At(std::string& s, std::size_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void le32At(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void le64At(std::string& s, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Closes explicitly so that a buffered write error reported by fclose counts; release() keeps the
// deleter from closing a second time.
bool writeFile(const std::string& path, const std::string& head, const std::string& rest = {}) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f.get()) == head.size();
  ok = ok && std::fwrite(rest.data(), 1, rest.size(), f.get()) == rest.size();
  return std::fclose(f.release()) == 0 && ok;
}

// Ceiling division: 300 bytes in 256-byte blocks take 2; 0 bytes take 0.
std::uint32_t blocksFor(std::size_t bytes, std::uint32_t blockSize) {
  return static_cast<std::uint32_t>((bytes + blockSize - 1) / blockSize);
}

// The address type the browser picks for a stream of `size` bytes; 0 for
// an external file.
std::uint32_t typeForStream(std::size_t size) {
  // 1 023 bytes give type 2, 1 024 give type 3, 16 384 give type 4 and 16 385 give an external
  // file.
  if (size < 1024) return 2;
  if (size < 4096) return 3;
  if (size <= 16384) return 4;
  return 0;
}

}  // namespace

ChromiumBlockfileGenerator::ChromiumBlockfileGenerator(std::string folder,
                                                       std::string plainFolder,
                                                       std::uint32_t tableLength)
    : folder_(std::move(folder)),
      plainFolder_(std::move(plainFolder)),
      tableLength_(tableLength),
      clock_(kStartTime) {
  // Errors are ignored here; a missing folder shows up later as a failed writeFile.
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  std::filesystem::create_directories(plainFolder_, ec);
  for (std::uint32_t n = 0; n < 4; ++n) {
    BlockFile f;
    f.number = n;
    f.blockSize = kBlockSizeOf[n + 1];
    // Made with room for 1 024 blocks, as the fixture's files.
    f.capacity = kGrowth;
    // One bit per block: 1 024 blocks need 128 bitmap bytes.
    f.bitmap.resize(kGrowth / 8);
    f.blocks.resize(std::size_t{kGrowth} * f.blockSize);
    files_.push_back(std::move(f));
  }
  // The statistics record comes first, as in the fixture.
  stats_ = allocate(2, 2);
  std::string stats(2 * kRecordSize, '\0');
  le32At(stats, 0, kStatsSignature);
  le32At(stats, 4, kStatsSize);
  put(stats_, stats);
}

std::string ChromiumBlockfileGenerator::fileName(std::uint32_t number) const {
  char name[32];
  std::snprintf(name, sizeof name, "f_%06x", number);
  return folder_ + "/" + name;
}

bool ChromiumBlockfileGenerator::allocateIn(BlockFile& file, std::uint32_t type,
                                            std::uint32_t blocks, std::uint32_t* address) {
  // Low `blocks` bits set, e.g. 3 gives 0b111; `blocks` must be 1 to 4 for the hint index and the
  // nibble shift.
  const std::uint32_t want = (1u << blocks) - 1;
  // The loop ends only by returning: it either finds a run or fails at the capacity limit.
  for (std::uint32_t group = file.hint[blocks - 1];; ++group) {
    // Past the last group, the file grows by 1 024 blocks (128 bitmap bytes), so a new file of
    // capacity 0 grows on its first allocation.
    if (group * 4 >= file.capacity) {
      if (file.capacity + kGrowth > kMaxCapacity) return false;
      file.capacity += kGrowth;
      file.bitmap.resize(file.capacity / 8);
      file.blocks.resize(std::size_t{file.capacity} * file.blockSize);
    }
    // Two groups per bitmap byte: even groups use the low nibble, odd groups the high one. Group 5
    // uses bits 4 to 7 of byte 2.
    const std::uint32_t bits = (file.bitmap[group / 2] >> (4 * (group % 2))) & 0xf;
    // Tries each start inside the group, so a run never spans two groups.
    for (std::uint32_t at = 0; at + blocks <= 4; ++at) {
      if (bits & (want << at)) continue;
      const std::uint32_t start = group * 4 + at;
      file.bitmap[group / 2] = static_cast<std::uint8_t>(
          file.bitmap[group / 2] | ((want << at) << (4 * (group % 2))));
      file.used += blocks;
      // Nothing is freed: no earlier group will take a run this long.
      file.hint[blocks - 1] = group;
      *address = kInUse | (type << 28) | ((blocks - 1) << 24) | (file.number << 16) | start;
      return true;
    }
  }
}

std::uint32_t ChromiumBlockfileGenerator::allocate(std::uint32_t type, std::uint32_t blocks) {
  // Starts at the type's first file and follows `next` links, adding a chained file when the last
  // one is full.
  std::uint32_t number = type - 1;
  for (;;) {
    std::uint32_t address = 0;
    if (allocateIn(files_[number], type, blocks, &address)) return address;
    if (files_[number].next == 0) {
      // The address keeps the file number in 8 bits, so there can be no more than 256 files.
      if (files_.size() > 255) return 0;
      BlockFile f;
      f.number = static_cast<std::uint32_t>(files_.size());
      f.blockSize = kBlockSizeOf[type];
      files_[number].next = f.number;
      files_.push_back(std::move(f));
    }
    number = files_[number].next;
  }
}

void ChromiumBlockfileGenerator::put(std::uint32_t address, const std::string& bytes) {
  // Decodes the file number and start block from the address; the bytes must fit the run that was
  // allocated.
  BlockFile& f = files_[(address >> 16) & 0xff];
  bytes.copy(f.blocks.data() + std::size_t{address & 0xffff} * f.blockSize, bytes.size());
}

std::uint32_t ChromiumBlockfileGenerator::placeStream(const std::string& bytes,
                                                      std::string* externalPath) {
  // An empty stream has no address, which the record stores as 0.
  if (bytes.empty()) return 0;
  const std::uint32_t type = typeForStream(bytes.size());
  if (type == 0) {
    *externalPath = fileName(++lastExternal_);
    return kInUse | lastExternal_;
  }
  // allocate() returns 0 on failure, so nothing is copied then, and add() sees the 0.
  const std::uint32_t address = allocate(type, blocksFor(bytes.size(), kBlockSizeOf[type]));
  if (address) put(address, bytes);
  return address;
}

std::string ChromiumBlockfileGenerator::add(const Response& response, const std::string& body,
                                            bool plainCopy) {
  ChromiumSimpleGenerator::Response keyed;
  keyed.url = response.url;
  keyed.partitioned = response.partitioned;
  Entry e;
  e.key = ChromiumSimpleGenerator::keyOf(keyed);
  // The record needs 0x60 bytes, plus the key, plus a NUL: a 200-byte key gives 297 bytes, so 2
  // blocks. A key too long for 4 blocks skips the entry without setting failed_.
  const std::size_t recordBlocks = blocksFor(kInlineKeyAt + e.key.size() + 1, kRecordSize);
  if (recordBlocks > kMaxRecordBlocks) return {};
  e.hash = ChromiumSimpleGenerator::superFastHash(e.key);

  // One millisecond between entries, the request about 1 ms after the
  // record is made, as in the fixture.
  clock_ += 1000;
  ChromiumResponsePickle pickle;
  pickle.contentType = response.contentType;
  pickle.contentEncoding = response.contentEncoding;
  pickle.contentLength = body.size();
  // Relative to the record's creation, the request comes at +1.2 ms, the response at +1.8 ms and
  // last use at +1.9 ms.
  pickle.requestTime = clock_ + 1200;
  pickle.responseTime = clock_ + 1800;
  e.created = clock_;
  e.lastUsed = clock_ + 1900;
  const std::string stream0 = pickle.bytes();

  // Per entry: the rankings node goes in data_0, then the record, stream 0 and small bodies are
  // interleaved in data_1.
  e.rankings = allocate(1, 1);
  e.address = allocate(2, static_cast<std::uint32_t>(recordBlocks));
  std::string path;
  e.sizes[0] = static_cast<std::int32_t>(stream0.size());
  // `path` gets stream 0's external name only if the pickle exceeds 16 KiB; either way it is
  // overwritten below.
  e.streams[0] = placeStream(stream0, &path);
  e.sizes[1] = static_cast<std::int32_t>(body.size());
  std::string external;
  e.streams[1] = placeStream(body, &external);
  // After any allocation failure finish() refuses to write; blocks already marked stay taken.
  if (!e.rankings || !e.address || !e.streams[0] || (!body.empty() && !e.streams[1])) {
    failed_ = true;
    return {};
  }
  // External bodies are written now; block-held bytes wait in memory for finish().
  if (!external.empty()) {
    if (!writeFile(external, body)) return {};
    path = external;
  } else {
    // The block file number comes from bits 16 to 23 of the body's address.
    path = folder_ + "/data_" + std::to_string((e.streams[1] >> 16) & 0xff);
  }
  if (plainCopy) {
    char name[32];
    // Numbered by entries_.size() before the push, so skipped entries leave no gap.
    std::snprintf(name, sizeof name, "/body-%06zu", entries_.size());
    path = plainFolder_ + name;
    if (!writeFile(path, body)) return {};
  }
  dataBytes_ += stream0.size() + body.size() + e.key.size();
  entries_.push_back(std::move(e));
  return path;
}

bool ChromiumBlockfileGenerator::finish() {
  if (failed_) return false;
  // Chains in order of addition, each new record at its chain's end.
  std::vector<std::uint32_t> table(tableLength_, 0);
  std::vector<std::size_t> chainEnd(tableLength_, SIZE_MAX);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint32_t bucket = entries_[i].hash & (tableLength_ - 1);
    // A bucket's first entry goes in the table; each later one is linked from the previous chain
    // end's record.
    if (chainEnd[bucket] == SIZE_MAX) table[bucket] = entries_[i].address;
    else entries_[chainEnd[bucket]].next = entries_[i].address;
    chainEnd[bucket] = i;
  }

  // Records are written only now, because `next` is known only once all entries are chained.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    // Same formula as add(), so the record fills exactly its allocated run.
    const std::size_t blocks = blocksFor(kInlineKeyAt + e.key.size() + 1, kRecordSize);
    std::string record(blocks * kRecordSize, '\0');
    le32At(record, 0x00, e.hash);
    le32At(record, 0x04, e.next);
    le32At(record, 0x08, e.rankings);
    le64At(record, 0x18, static_cast<std::uint64_t>(e.created));
    le32At(record, 0x20, static_cast<std::uint32_t>(e.key.size()));
    for (int s = 0; s < 4; ++s) {
      le32At(record, 0x28 + 4 * s, static_cast<std::uint32_t>(e.sizes[s]));
      le32At(record, 0x38 + 4 * s, e.streams[s]);
    }
    // Written after the fields it covers and before the key, which lies outside the hashed range.
    le32At(record, kRecordHashAt,
           ChromiumSimpleGenerator::superFastHash(record.substr(0, kRecordHashAt)));
    e.key.copy(record.data() + kInlineKeyAt, e.key.size());
    put(e.address, record);

    // List 0, newest first: `next` runs toward the oldest; the ends point
    // at themselves.
    std::string node(36, '\0');
    le64At(node, 0x00, static_cast<std::uint64_t>(e.lastUsed));
    le64At(node, 0x08, static_cast<std::uint64_t>(e.lastUsed));
    // 0x10 points at the entry added before and 0x14 at the one added after; the first and last
    // entries point at themselves.
    le32At(node, 0x10, i == 0 ? e.rankings : entries_[i - 1].rankings);
    le32At(node, 0x14, i + 1 == entries_.size() ? e.rankings : entries_[i + 1].rankings);
    le32At(node, 0x18, e.address);
    le32At(node, 0x20, ChromiumSimpleGenerator::superFastHash(node.substr(0, 0x20)));
    put(e.rankings, node);
  }

  std::string index(kIndexHeader + std::size_t{tableLength_} * 4, '\0');
  le32At(index, 0x00, kIndexMagic);
  le32At(index, 0x04, kIndexVersion);
  le32At(index, 0x08, static_cast<std::uint32_t>(entries_.size()));
  le32At(index, 0x10, lastExternal_);
  le32At(index, 0x14, kSessionId);
  le32At(index, 0x18, stats_);
  le32At(index, 0x1c, tableLength_);
  le64At(index, 0x28, static_cast<std::uint64_t>(kStartTime));
  le64At(index, 0x30, dataBytes_);
  if (!entries_.empty()) {
    // Left zero when there are no entries. +0x20 takes the last added (newest) node and +0x34 the
    // first added (oldest).
    le32At(index, 0x100 + 0x0c, static_cast<std::uint32_t>(entries_.size()));
    le32At(index, 0x100 + 0x20, entries_.back().rankings);
    le32At(index, 0x100 + 0x34, entries_.front().rankings);
  }
  for (std::size_t b = 0; b < table.size(); ++b) le32At(index, kIndexHeader + 4 * b, table[b]);
  if (!writeFile(folder_ + "/index", index)) return false;

  for (const BlockFile& f : files_) {
    std::string head(kBlockHeader, '\0');
    le32At(head, 0x00, kBlockMagic);
    le32At(head, 0x04, kBlockVersion);
    // `next` chains files of one block size; 0 ends the chain.
    le16At(head, 0x08, static_cast<std::uint16_t>(f.number));
    le16At(head, 0x0a, static_cast<std::uint16_t>(f.next));
    le32At(head, 0x0c, f.blockSize);
    le32At(head, 0x10, f.used);
    le32At(head, 0x14, f.capacity);
    // Free runs of 1 to 4 blocks, counted within each 4-block group.
    std::uint32_t runs[4] = {};
    for (std::uint32_t group = 0; group * 4 < f.capacity; ++group) {
      const std::uint32_t bits = (f.bitmap[group / 2] >> (4 * (group % 2))) & 0xf;
      std::uint32_t run = 0;
      for (std::uint32_t at = 0; at <= 4; ++at) {
        if (at < 4 && !(bits & (1u << at))) {
          ++run;
        } else if (run) {
          ++runs[run - 1];
          run = 0;
        }
      }
    }
    for (int n = 0; n < 4; ++n) le32At(head, 0x18 + 4 * n, runs[n]);
    // kMaxCapacity keeps the bitmap inside the header.
    for (std::size_t b = 0; b < f.bitmap.size(); ++b) head[kBitmapAt + b] = static_cast<char>(f.bitmap[b]);
    if (!writeFile(folder_ + "/data_" + std::to_string(f.number), head, f.blocks)) return false;
  }
  return true;
}

}  // namespace tessarine::bench
