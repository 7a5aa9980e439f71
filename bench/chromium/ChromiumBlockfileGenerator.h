#pragma once

// Writes a synthetic Chromium "blockfile" cache folder from
// doc/formats/chromium-blockfile.md: `index`, `data_0` (rankings nodes),
// `data_1` (entry records, stream 0, bodies under 1 KiB), `data_2` and
// `data_3` (bodies under 4 KiB and up to 16 KiB), `f_XXXXXX` (larger
// bodies). Checked against the structure of tests/data/chromium-blockfile
// (the same dump run over both, see the report of the generated cache):
// - index: magic 0xc103cac3, version 3.0, 65 536 buckets (262 512 bytes),
//   session id 1, statistics at 0xa1010000 (data_1 blocks 0-1, signature
//   0xf01427e0 and size 296 as the fixture's, counters left zero), entry
//   count, last external file, and the v3 data size counting every stream
//   and key byte (the fixture's 716 611 is exactly that); creation time,
//   crash, experiment, corruption and padding as the fixture's (zero).
// - LRU data: every entry in list 0 ("not reused"), newest at the head;
//   the head's previous and the tail's next point at themselves, as in
//   both of the fixture's lists.
// - Block files: magic 0xc104cac3, version 0x20000, their own number,
//   block sizes 36/256/1024/4096, capacity grown 1 024 blocks at a time
//   with the file exactly 8 192 + capacity x block size bytes, blocks in
//   use and the bitmap agreeing, free runs counted per 4-block group as
//   in the fixture (a run never crosses a group, so neither does an
//   allocation), hints and user data zero. A full file chains on to
//   data_4 and up through `next file`.
// - Addresses: a stream's type follows its size as in the fixture (under
//   1 KiB: 256-byte blocks; under 4 KiB: 1 KiB; up to 16 KiB: 4 KiB;
//   else an external file exactly the stream's size), as few blocks as
//   hold it, slack after the stream zero.
// - Entry records: hash, next (chains appended at their end), rankings,
//   state 0, flags 0, reuse and refetch 0, creation time before the
//   request time (about 1 ms, as there), inline key with its NUL and zero
//   after it, stream sizes and addresses, self hash over bytes 0-0x5b.
// - Rankings nodes: last used = last modified, after the response time;
//   contents back at the record; dirty 0; self hash over bytes 0-0x1f.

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
