#pragma once

// Writes a synthetic Chromium "blockfile" cache folder from
// doc/formats/chromium-blockfile.md: `index`, `data_0` (rankings nodes),
// `data_1` (entry records, stream 0, bodies under 1 KiB), `data_2` and
// `data_3` (bodies under 4 KiB and up to 16 KiB), `f_XXXXXX` (larger ones).
// Compared field by field with tests/data/chromium-blockfile:
// - index: magic, version 3.0, 65 536 buckets (262 512 bytes), session id
//   1, statistics record at 0xa1010000 (its signature and size copied,
//   counters zero), entry count, last external file, and the v3 data size
//   as the sum of every stream and key length (the fixture's 716 611 is
//   exactly that); the fixture's creation time, other fields zero. LRU:
//   all entries in list 0, newest at the head, the ends pointing at
//   themselves, as both fixture lists do.
// - Block files: magic, version, own number, block size, capacity grown
//   1 024 blocks at a time (file = 8 192 + capacity x block size), blocks
//   in use agreeing with the bitmap, free runs counted per 4-block group
//   (no run crosses a group, so no allocation does); search hints zero,
//   as in three of the fixture's four files.
// - Addresses and streams: type by size as in every fixture entry (under
//   1 KiB: 256 B blocks, under 4 KiB: 1 KiB, up to 16 KiB: 4 KiB, else an
//   f_ file exactly the stream's size), fewest blocks, zero slack.
// - Records: key and self hashes, chains appended at their end, state,
//   flags, reuse counts 0, inline key with NUL and zeros after, creation
//   time ~1 ms before the request. Rankings nodes: last used = last
//   modified, contents back at the record, dirty 0, self hash.

#include <cstdint>
#include <string>
#include <vector>

namespace tessarine::bench {

class ChromiumBlockfileGenerator {
 public:
  struct Response {
    std::string url;
    std::string contentType;      // "" leaves the header out
    std::string contentEncoding;  // "" for identity
    bool partitioned = true;      // "1/0/_dk_<site> <site> <url>" or the bare URL
  };

  // Creates `folder` (the cache) and `plainFolder` (plain copies of the
  // bodies asked for). `tableLength` is the number of hash buckets.
  ChromiumBlockfileGenerator(std::string folder, std::string plainFolder,
                             std::uint32_t tableLength = 65536);

  // Adds one entry with `body` as stored. With `plainCopy` the body is
  // also written to a file of its own in the plain folder, and that file's
  // path is returned; otherwise the path of the file holding the body.
  // "" when something cannot be written.
  std::string add(const Response& response, const std::string& body, bool plainCopy);

  // Writes `index` and the block files.
  bool finish();

 private:
  struct BlockFile {
    std::uint32_t number = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t capacity = 0;  // blocks
    std::uint32_t used = 0;
    std::uint32_t next = 0;      // the next file of this block size, 0 for none
    std::vector<std::uint8_t> bitmap;
    std::string blocks;          // capacity x blockSize bytes
    std::uint32_t hint[4] = {};  // first group that may hold a run of n + 1
  };
  struct Entry {
    std::uint32_t address = 0, rankings = 0, hash = 0, next = 0;
    std::string key;
    std::int64_t created = 0, lastUsed = 0;
    std::int32_t sizes[4] = {};
    std::uint32_t streams[4] = {};
  };

  // A run of `blocks` blocks of address type `type` (1-4); its address, or
  // 0 when no file can take it.
  std::uint32_t allocate(std::uint32_t type, std::uint32_t blocks);
  bool allocateIn(BlockFile& file, std::uint32_t type, std::uint32_t blocks,
                  std::uint32_t* address);
  void put(std::uint32_t address, const std::string& bytes);
  // Where a stream of `bytes` goes (blocks or a new external file);
  // *externalPath is set for an external file, which the caller writes.
  std::uint32_t placeStream(const std::string& bytes, std::string* externalPath);
  std::string fileName(std::uint32_t number) const;

  std::string folder_, plainFolder_;
  std::uint32_t tableLength_;
  std::vector<BlockFile> files_;  // by number
  std::vector<Entry> entries_;
  std::uint32_t lastExternal_ = 0;
  std::uint32_t stats_ = 0;
  std::uint64_t dataBytes_ = 0;
  std::int64_t clock_;
  bool failed_ = false;
};

}  // namespace tessarine::bench
