#include "browsercache/io/SqliteSnapshot.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "browsercache/body/FileBodyStream.h"
#include "browsercache/io/ByteReader.h"

namespace tessarine::browsercache {
namespace {

namespace fs = std::filesystem;

// SQLite's file header: "SQLite format 3\0", then at 18 and 19 the write
// and read versions, 2 for a database in write-ahead-log mode.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kWriteVersionOffset = 18;
constexpr std::size_t kReadVersionOffset = 19;
constexpr std::size_t kHeaderRead = 20;
constexpr std::uint8_t kWalVersion = 2;
constexpr char kWalSuffix[] = "-wal";
// A copy taken while the browser kept writing is taken again this often.
constexpr int kCopyAttempts = 3;

// A file: URI for `path`, every byte outside the unreserved set escaped.
std::string uriOf(const std::string& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

// The identity of the regular file `path` (not followed); nullopt when
// there is none.
std::optional<FileIdentity> regularFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity::of(st);
}

// Whether `path` is a regular file starting with a SQLite header; *wal
// tells whether that header puts the database in write-ahead-log mode.
bool isSqliteFile(const std::string& path, bool* wal) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[kHeaderRead];
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
  ::close(fd);
  if (!read) return false;
  const ByteReader header(head, sizeof head);
  if (header.bytes(0, kSqliteMagic.size()) != kSqliteMagic) return false;
  *wal = header.u8(kWriteVersionOffset) == kWalVersion ||
         header.u8(kReadVersionOffset) == kWalVersion;
  return true;
}

Status notADatabase(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? Status::damaged(path + ": not a SQLite database")
                                         : Status::notFound(path + ": no such file");
}

// Copies the whole regular file `from` to the new file `to`.
Status copyFile(const std::string& from, const std::string& to) {
  std::unique_ptr<BodyStream> source;
  const Status opened = FileBodyStream::open(from, &source);
  if (!opened.isOk()) return opened;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return Status::fromErrno(errno, to);
  std::vector<char> buffer(1 << 16);
  const BodyStream::CopyResult copied = source->copyTo(out, buffer, {});
  ::close(out);
  if (!copied.source.isOk()) return copied.source;
  if (copied.outputError) return Status::fromErrno(copied.outputError, to);
  return Status::ok();
}

// A new private folder for a copy.
Status makeCopyFolder(std::string* folder) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tessarine-sqlite-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Status::fromErrno(errno, pattern);
  *folder = std::move(pattern);
  return Status::ok();
}

void removeFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

Status openConnection(const std::string& path, const char* query, int flags, int busyTimeoutMs,
                      sqlite3** db) {
  *db = nullptr;
  const int rc = sqlite3_open_v2(uriOf(path, query).c_str(), db,
                                 flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(*db);
    *db = nullptr;
    return sqliteStatus(rc, path);
  }
  sqlite3_busy_timeout(*db, busyTimeoutMs);
  sqlite3_extended_result_codes(*db, 1);
  return Status::ok();
}

}  // namespace

Status sqliteStatus(int rc, const std::string& path) {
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

Status SqliteSnapshot::open(const std::string& path, int busyTimeoutMs,
                            std::unique_ptr<SqliteSnapshot>* snapshot) {
  snapshot->reset();
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    std::unique_ptr<SqliteSnapshot> s(new SqliteSnapshot());
    s->path_ = path;
    if (!isSqliteFile(path, &s->walMode_)) return notADatabase(path);
    const auto file = regularFile(path);
    if (!file) return notADatabase(path);
    s->file_ = *file;
    if (s->walMode_) s->wal_ = regularFile(path + kWalSuffix);

    if (!s->walMode_ || !s->wal_) {
      const Status opened = openConnection(
          path, s->walMode_ ? "mode=ro&immutable=1" : "mode=ro", SQLITE_OPEN_READONLY,
          busyTimeoutMs, &s->db_);
      if (!opened.isOk()) return opened;
      *snapshot = std::move(s);
      return Status::ok();
    }

    // The -wal first: a checkpoint meanwhile then only moves into the main
    // file what the copy of the -wal already holds.
    const Status made = makeCopyFolder(&s->copyFolder_);
    if (!made.isOk()) return made;
    const std::string copy = s->copyFolder_ + "/db";
    Status copied = copyFile(path + kWalSuffix, copy + kWalSuffix);
    if (copied.isOk()) copied = copyFile(path, copy);
    if (copied.isOk() && !s->filesUnchanged()) continue;  // the browser wrote: again
    if (!copied.isOk()) {
      // The -wal went away (the browser closed): decided afresh.
      if (!regularFile(path + kWalSuffix) && regularFile(path)) continue;
      return copied;
    }
    const Status opened =
        openConnection(copy, "mode=rw", SQLITE_OPEN_READWRITE, busyTimeoutMs, &s->db_);
    if (!opened.isOk()) return opened;
    sqlite3_exec(s->db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    *snapshot = std::move(s);
    return Status::ok();
  }
  return Status::busy(path + ": the database kept changing while it was copied");
}

SqliteSnapshot::~SqliteSnapshot() {
  sqlite3_finalize(dataVersion_);
  sqlite3_close_v2(db_);
  removeFolder(copyFolder_);
}

bool SqliteSnapshot::filesUnchanged() const {
  if (regularFile(path_) != file_) return false;
  return !walMode_ || regularFile(path_ + kWalSuffix) == wal_;
}

std::optional<std::int64_t> SqliteSnapshot::dataVersion() {
  if (!filesUnchanged()) return std::nullopt;
  if (!dataVersion_ &&
      sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &dataVersion_, nullptr) != SQLITE_OK)
    return std::nullopt;
  std::optional<std::int64_t> version;
  if (sqlite3_step(dataVersion_) == SQLITE_ROW) version = sqlite3_column_int64(dataVersion_, 0);
  sqlite3_reset(dataVersion_);
  return version;
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(s); }

Status openSqliteForWriting(const std::string& path, int busyTimeoutMs, sqlite3** db,
                            bool* walMode) {
  *db = nullptr;
  if (!isSqliteFile(path, walMode)) return notADatabase(path);
  return openConnection(path, "mode=rw", SQLITE_OPEN_READWRITE, busyTimeoutMs, db);
}

std::string_view sqliteBytes(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  const int n = sqlite3_column_bytes(s, column);
  if (!p || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

bool sqliteIsInteger(sqlite3_stmt* s, int column) {
  return sqlite3_column_type(s, column) == SQLITE_INTEGER;
}

}  // namespace tessarine::browsercache
