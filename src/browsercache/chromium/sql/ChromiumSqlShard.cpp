#include "browsercache/chromium/sql/ChromiumSqlShard.h"

#include <map>
#include <string_view>

#include <sqlite3.h>

#include "browsercache/Container.h"
#include "browsercache/chromium/sql/ChromiumSqlBlobStream.h"
#include "browsercache/chromium/sql/ChromiumSqlFormat.h"
#include "browsercache/io/SqliteSnapshot.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_sql;

using Statement = SqliteStatement;


// The blob rows of one entry, or of all (resId < 0), by res_id.
std::map<std::int64_t, std::vector<ChromiumSqlEntry::Blob>> blobRows(
    sqlite3* db, std::int64_t resId) {
  std::map<std::int64_t, std::vector<ChromiumSqlEntry::Blob>> rows;
  const std::string sql =
      resId < 0 ? std::string(kBlobColumns) : std::string(kBlobColumns) + " WHERE res_id = ?1";
  Statement st(db, sql.c_str());
  if (!st.s) return rows;
  if (resId >= 0) sqlite3_bind_int64(st.s, 1, resId);
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    if (!sqliteIsInteger(st.s, 0) || !sqliteIsInteger(st.s, 1) || !sqliteIsInteger(st.s, 2) ||
        !sqliteIsInteger(st.s, 3) ||
        std::string_view(reinterpret_cast<const char*>(
                             sqlite3_column_text(st.s, 5))) != "blob")
      continue;
    rows[sqlite3_column_int64(st.s, 1)].push_back(
        {sqlite3_column_int64(st.s, 0), sqlite3_column_int64(st.s, 2),
         sqlite3_column_int64(st.s, 3), sqlite3_column_int64(st.s, 4)});
  }
  return rows;
}

// The entries of the resources rows `st` steps through.
std::vector<ChromiumSqlEntry> readEntries(
    sqlite3_stmt* st,
    std::map<std::int64_t, std::vector<ChromiumSqlEntry::Blob>>& blobs) {
  std::vector<ChromiumSqlEntry> entries;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!sqliteIsInteger(st, 0) || !sqliteIsInteger(st, 1) || !sqliteIsInteger(st, 2) ||
        !sqliteIsInteger(st, 3) || sqlite3_column_type(st, 5) != SQLITE_BLOB ||
        sqlite3_column_bytes(st, 5) > kMaxHeadBytes)
      continue;
    const auto type4 = sqlite3_column_type(st, 4);
    if (type4 != SQLITE_TEXT && type4 != SQLITE_BLOB) continue;
    const std::int64_t resId = sqlite3_column_int64(st, 0);
    auto it = blobs.find(resId);
    auto entry = ChromiumSqlEntry::fromRows(
        resId, sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
        sqlite3_column_int64(st, 3), sqliteBytes(st, 4), sqliteBytes(st, 5),
        it == blobs.end() ? std::vector<ChromiumSqlEntry::Blob>()
                          : std::move(it->second));
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}


}  // namespace

Status ChromiumSqlShard::openForReading(const std::string& path,
                                        std::shared_ptr<ChromiumSqlShard>* shard) {
  shard->reset();
  std::unique_ptr<SqliteSnapshot> snapshot;
  const Status opened = SqliteSnapshot::open(path, kBusyTimeoutMs, &snapshot);
  if (!opened.isOk()) return opened;
  shard->reset(new ChromiumSqlShard(std::move(snapshot)));
  return Status::ok();
}

ChromiumSqlShard::ChromiumSqlShard(std::unique_ptr<SqliteSnapshot> snapshot)
    : snapshot_(std::move(snapshot)), db_(snapshot_->db()) {}

ChromiumSqlShard::~ChromiumSqlShard() = default;

std::optional<std::int64_t> ChromiumSqlShard::dataVersion() { return snapshot_->dataVersion(); }

bool ChromiumSqlShard::filesUnchanged() const { return snapshot_->filesUnchanged(); }

bool ChromiumSqlShard::commitsWriteTheFile() const { return snapshot_->commitsWriteTheFile(); }

std::vector<ChromiumSqlEntry> ChromiumSqlShard::entries(std::int64_t* version) {
  // One read transaction, so rows and blobs agree.
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  if (version) *version = dataVersion().value_or(-1);
  auto blobs = blobRows(db_, -1);
  std::vector<ChromiumSqlEntry> result;
  {
    const std::string sql = std::string(kEntryColumns) + " ORDER BY res_id";
    Statement st(db_, sql.c_str());
    if (st.s) result = readEntries(st.s, blobs);
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return result;
}

std::optional<ChromiumSqlEntry> ChromiumSqlShard::entry(std::int64_t resId) {
  if (resId < 0) return std::nullopt;
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  auto blobs = blobRows(db_, resId);
  std::vector<ChromiumSqlEntry> found;
  {
    const std::string sql = std::string(kEntryColumns) + " WHERE res_id = ?1";
    Statement st(db_, sql.c_str());
    if (st.s) {
      sqlite3_bind_int64(st.s, 1, resId);
      found = readEntries(st.s, blobs);
    }
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (found.size() != 1) return std::nullopt;
  return std::move(found.front());
}

Status ChromiumSqlShard::openBlob(const std::shared_ptr<ChromiumSqlShard>& shard,
                                  const ChromiumSqlEntry::Blob& blob, std::uint64_t skip,
                                  std::uint64_t length, std::unique_ptr<BodyStream>* body) {
  body->reset();
  if (!shard || blob.size < 0 || skip > static_cast<std::uint64_t>(blob.size) ||
      length > static_cast<std::uint64_t>(blob.size) - skip)
    return Status::damaged("a stored piece of the body has another size than its row says");
  *body = std::make_unique<ChromiumSqlBlobStream>(shard, blob.blobId, blob.size, skip, length);
  return Status::ok();
}

Status ChromiumSqlShard::removeEntry(const std::string& path, std::int64_t resId,
                                     const std::string& key) {
  bool wal = false;
  sqlite3* db = nullptr;
  const Status opened = openSqliteForWriting(path, kBusyTimeoutMs, &db, &wal);
  if (!opened.isOk()) return opened;
  int rc = SQLITE_OK;
  // Chromium keeps an empty journal file between transactions; so do we.
  if (!wal) sqlite3_exec(db, "PRAGMA journal_mode=TRUNCATE", nullptr, nullptr, nullptr);

  auto run = [&](const char* sql, bool bindRes) -> int {
    Statement st(db, sql);
    if (!st.s) return sqlite3_errcode(db);
    if (bindRes) sqlite3_bind_int64(st.s, 1, resId);
    const int r = sqlite3_step(st.s);
    return r == SQLITE_DONE || r == SQLITE_ROW ? SQLITE_OK : r;
  };
  Status result;
  rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return sqliteStatus(rc, path);
  }
  // The row must still be the live entry enumerated.
  std::int64_t bytesUsage = 0;
  {
    Statement st(db,
                 "SELECT cache_key, bytes_usage FROM resources "
                 "WHERE res_id = ?1 AND doomed = 0");
    rc = st.s ? SQLITE_OK : sqlite3_errcode(db);
    if (st.s) {
      sqlite3_bind_int64(st.s, 1, resId);
      const int step = sqlite3_step(st.s);
      if (step == SQLITE_ROW) {
        if (sqliteBytes(st.s, 0) != key) result = Status::notFound(path + ": the entry has gone");
        bytesUsage = sqlite3_column_int64(st.s, 1);
      } else if (step == SQLITE_DONE) {
        result = Status::notFound(path + ": the entry has gone");
      } else {
        rc = step;
      }
    }
  }
  if (rc == SQLITE_OK && result.isOk())
    rc = run("DELETE FROM blobs WHERE res_id = ?1", true);
  if (rc == SQLITE_OK && result.isOk())
    rc = run("DELETE FROM resources WHERE res_id = ?1", true);
  if (rc == SQLITE_OK && result.isOk()) {
    // The browser's own counts; rows that are not plain numbers stay.
    rc = run("UPDATE meta SET value = CAST(value AS INTEGER) - 1 "
             "WHERE key = 'EntryCount' AND CAST(value AS INTEGER) > 0 "
             "AND CAST(CAST(value AS INTEGER) AS TEXT) = value",
             false);
    if (rc == SQLITE_OK && bytesUsage > 0) {
      Statement st(db,
                   "UPDATE meta SET value = max(CAST(value AS INTEGER) - ?1, 0) "
                   "WHERE key = 'TotalSize' "
                   "AND CAST(CAST(value AS INTEGER) AS TEXT) = value");
      rc = st.s ? SQLITE_OK : sqlite3_errcode(db);
      if (st.s) {
        sqlite3_bind_int64(st.s, 1, bytesUsage);
        const int step = sqlite3_step(st.s);
        if (step != SQLITE_DONE) rc = step;
      }
    }
  }
  if (rc == SQLITE_OK && result.isOk())
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK || !result.isOk()) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) result = sqliteStatus(rc, path);
  }
  sqlite3_close_v2(db);
  return result;
}

}  // namespace tessarine::browsercache
