#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browsercache/body/BodyStream.h"
#include "browsercache/io/SqliteSnapshot.h"
#include "browsercache/io/Status.h"
#include "browsercache/chromium/sql/ChromiumSqlEntry.h"

struct sqlite3;

namespace tessarine::browsercache {

// One SQLite database `sqldbN` of a Chromium SQL cache, opened for one
// job. Reading goes through a SqliteSnapshot, so no byte of the shard, its
// journal or its folder changes, and rows only a `-wal` holds are read.
class ChromiumSqlShard {
 public:
  // Opens `path` for reading into *shard; fails when it is not a SQLite
  // database we can read.
  static Status openForReading(const std::string& path,
                               std::shared_ptr<ChromiumSqlShard>* shard);
  ~ChromiumSqlShard();
  ChromiumSqlShard(const ChromiumSqlShard&) = delete;
  ChromiumSqlShard& operator=(const ChromiumSqlShard&) = delete;

  // Every live entry, by res_id; rows that cannot be read are skipped.
  // *version, when given, receives dataVersion() as of the same reading.
  std::vector<ChromiumSqlEntry> entries(std::int64_t* version = nullptr);

  // A number that changes whenever another connection commits a change to
  // the database (SQLite's data_version); nullopt when it cannot be read.
  // Rows read at one version still stand while it stays the same.
  std::optional<std::int64_t> dataVersion();

  // Whether the files read are still there as they were read (see
  // SqliteSnapshot::filesUnchanged); a shard for which this fails is
  // opened anew.
  bool filesUnchanged() const;
  // Whether every commit of another connection changes the shard file's
  // identity (see SqliteSnapshot::commitsWriteTheFile).
  bool commitsWriteTheFile() const;

  // The live entry of row `resId`, read afresh; nullopt when gone or bad.
  std::optional<ChromiumSqlEntry> entry(std::int64_t resId);

  // A stream of `length` bytes of blob row `blob`, `skip` bytes in, read
  // a little at a time so no lock is held between reads. It keeps `shard`
  // open. Fails when the row is gone or changed size.
  static Status openBlob(const std::shared_ptr<ChromiumSqlShard>& shard,
                         const ChromiumSqlEntry::Blob& blob, std::uint64_t skip,
                         std::uint64_t length, std::unique_ptr<BodyStream>* body);

  // Deletes the rows of entry `resId` (its blobs and its resources row, and
  // the entry from the meta counts) in one transaction, opening `path` for
  // writing only for that. The row must still hold `key`: kNotFound when
  // the entry is gone, kBusy when another process holds the database busy;
  // on failure nothing changed.
  static Status removeEntry(const std::string& path, std::int64_t resId,
                            const std::string& key);

  // How long a statement waits for another process's lock, in ms.
  static constexpr int kBusyTimeoutMs = 100;

 private:
  explicit ChromiumSqlShard(std::unique_ptr<SqliteSnapshot> snapshot);
  friend class ChromiumSqlBlobStream;

  std::unique_ptr<SqliteSnapshot> snapshot_;
  sqlite3* db_;
};

}  // namespace tessarine::browsercache
