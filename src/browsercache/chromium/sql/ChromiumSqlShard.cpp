#include "browsercache/chromium/sql/ChromiumSqlShard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string_view>

#include <sqlite3.h>

#include "browsercache/Container.h"
#include "browsercache/chromium/sql/ChromiumSqlBlobStream.h"
#include "browsercache/chromium/sql/ChromiumSqlFormat.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_sql;

// Finalizes a statement when it goes out of scope.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  }
  ~Statement() { sqlite3_finalize(s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

// A file: URI for `path`, every byte outside the unreserved set escaped.
std::string uriOf(const std::string& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether `path` is a regular file starting with a SQLite header; *wal
// tells whether that header puts the database in WAL mode.
bool isSqliteFile(const std::string& path, bool* wal) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                          O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[kSqliteHeaderRead];
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::pread(fd, head, sizeof head, 0) ==
                      static_cast<ssize_t>(sizeof head);
  ::close(fd);
  if (!ok || std::string_view(reinterpret_cast<const char*>(head),
                              sizeof kSqliteMagic) !=
                 std::string_view(kSqliteMagic, sizeof kSqliteMagic))
    return false;
  *wal = head[kSqliteWriteVersionOffset] == kWalVersion ||
         head[kSqliteReadVersionOffset] == kWalVersion;
  return true;
}

Status statusFromSqlite(int rc, const std::string& path) {
  std::string message = path + ": " + sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Status::busy(std::move(message));
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return Status::denied(std::move(message));
    case SQLITE_CANTOPEN:
    case SQLITE_NOTFOUND: return Status::notFound(std::move(message));
    default: return Status::damaged(std::move(message));
  }
}

Status notADatabase(const std::string& path) {
  return exists(path) ? Status::damaged(path + ": not a SQLite database")
                      : Status::notFound(path + ": no such file");
}

std::string_view bytesOf(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  const int n = sqlite3_column_bytes(s, column);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

bool isInteger(sqlite3_stmt* s, int column) {
  return sqlite3_column_type(s, column) == SQLITE_INTEGER;
}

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
    if (!isInteger(st.s, 0) || !isInteger(st.s, 1) || !isInteger(st.s, 2) ||
        !isInteger(st.s, 3) ||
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
    if (!isInteger(st, 0) || !isInteger(st, 1) || !isInteger(st, 2) ||
        !isInteger(st, 3) || sqlite3_column_type(st, 5) != SQLITE_BLOB ||
        sqlite3_column_bytes(st, 5) > kMaxHeadBytes)
      continue;
    const auto type4 = sqlite3_column_type(st, 4);
    if (type4 != SQLITE_TEXT && type4 != SQLITE_BLOB) continue;
    const std::int64_t resId = sqlite3_column_int64(st, 0);
    auto it = blobs.find(resId);
    auto entry = ChromiumSqlEntry::fromRows(
        resId, sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
        sqlite3_column_int64(st, 3), bytesOf(st, 4), bytesOf(st, 5),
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
  bool wal = false;
  if (!isSqliteFile(path, &wal)) return notADatabase(path);
  const bool immutable = wal && !exists(path + "-shm");
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      uriOf(path, immutable ? "mode=ro&immutable=1" : "mode=ro").c_str(), &db,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return statusFromSqlite(rc, path);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  shard->reset(new ChromiumSqlShard(db));
  return Status::ok();
}

ChromiumSqlShard::~ChromiumSqlShard() {
  sqlite3_finalize(dataVersion_);
  sqlite3_close_v2(db_);
}

std::optional<std::int64_t> ChromiumSqlShard::dataVersion() {
  if (!dataVersion_ &&
      sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &dataVersion_, nullptr) != SQLITE_OK)
    return std::nullopt;
  std::optional<std::int64_t> version;
  if (sqlite3_step(dataVersion_) == SQLITE_ROW) version = sqlite3_column_int64(dataVersion_, 0);
  sqlite3_reset(dataVersion_);
  return version;
}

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
  if (!isSqliteFile(path, &wal)) return notADatabase(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uriOf(path, "mode=rw").c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return statusFromSqlite(rc, path);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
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
    return statusFromSqlite(rc, path);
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
        if (bytesOf(st.s, 0) != key) result = Status::notFound(path + ": the entry has gone");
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
    if (rc != SQLITE_OK) result = statusFromSqlite(rc, path);
  }
  sqlite3_close_v2(db);
  return result;
}

}  // namespace tessarine::browsercache
