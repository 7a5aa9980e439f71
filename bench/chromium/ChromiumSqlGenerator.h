#pragma once

// Writes a synthetic Chromium SQL-backend cache folder from
// doc/formats/chromium-sql.md, with SQLite itself: `index` and the shards
// `sqldb0`..`sqldbN` (with the empty `-journal` files the browser leaves).
// Checked against the structure of tests/data/chromium-sql:
// - `index`: the same 17 bytes, "SQLCacheTruncate3".
// - Schema: `sqlite3 .schema` prints the same text, and sqlite_master lists
//   the tables and indexes in the same order on the same root pages
//   (page 2 being the pointer map of an incrementally vacuumed database).
// - SQLite header: page size 4096, rollback journal (versions 1/1), schema
//   format 4, UTF-8, incremental vacuum, user version and application id 0.
// - meta: the same six keys in the same order, values stored as text;
//   EntryCount and TotalSize those of the shard.
// - resources: hints 0, doomed 0, cache_key_hash the key's SuperFastHash
//   as a signed 32-bit number, the entry's shard that hash (unsigned)
//   modulo the number of shards (as every row of the fixture), body_end
//   the body length, bytes_usage head + key + blob bytes (as every row of
//   the fixture), head the pickled response info.
// - blobs: one row [0, body_end) per body, inserted after its resources
//   row. check_sum (both tables) is the browser's own checksum, which
//   nothing reads; here it is the CRC-32 of the row's bytes as a signed
//   32-bit number, the fixture's range.

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tessarine::bench {

class ChromiumSqlGenerator {
 public:
  struct Response {
    std::string url;
    std::string contentType;      // "" leaves the header out
    std::string contentEncoding;  // "" for identity
    bool partitioned = true;      // "1/0/_dk_<site> <site> <url>" or the bare URL
  };

  // Creates `folder` (the cache) with `shards` shards, and `plainFolder`
  // (plain copies of the bodies asked for).
  ChromiumSqlGenerator(std::string folder, std::string plainFolder, int shards = 3);
  ~ChromiumSqlGenerator();
  ChromiumSqlGenerator(const ChromiumSqlGenerator&) = delete;
  ChromiumSqlGenerator& operator=(const ChromiumSqlGenerator&) = delete;

  // Adds one entry with `body` as stored (not empty). With `plainCopy` the
  // body is also written to a file of its own in the plain folder, and
  // that file's path is returned; otherwise the shard's path. "" when
  // something cannot be written.
  std::string add(const Response& response, const std::string& body, bool plainCopy);

  // Writes each shard's counts, commits and closes the shards.
  bool finish();

 private:
  struct Shard {
    std::string path;
    sqlite3* db = nullptr;
    sqlite3_stmt* resource = nullptr;
    sqlite3_stmt* blob = nullptr;
    std::int64_t entries = 0, totalSize = 0;
  };

  bool openShard(Shard& shard);
  void closeShard(Shard& shard);

  std::string folder_, plainFolder_;
  std::vector<Shard> shards_;
  std::int64_t clock_;
  std::size_t added_ = 0;
  bool failed_ = false;
};

}  // namespace tessarine::bench
