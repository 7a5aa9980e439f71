#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browsercache/body/BodyStream.h"
#include "browsercache/io/Status.h"
#include "browsercache/chromium/sql/ChromiumSqlEntry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessarine::browsercache {

// One SQLite database `sqldbN` of a Chromium SQL cache, opened for one
// job. Reading opens it read-only in SQLite's ordinary mode, taking only
// the shared locks a reader takes, so a browser writing it meanwhile is
// served as by any other reader and no byte of the shard, its journal or
// its folder changes. One exception: a WAL-mode database with no `-shm`
// file beside it is opened immutable, because SQLite would otherwise create
// `-shm` and `-wal`; no `-shm` means no process has it open, and a `-wal`
// left by a crash is then not read.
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
  explicit ChromiumSqlShard(sqlite3* db) : db_(db) {}
  friend class ChromiumSqlBlobStream;

  sqlite3* db_;
  sqlite3_stmt* dataVersion_ = nullptr;  // prepared once
};

}  // namespace tessarine::browsercache
