#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browsercache/io/FileIdentity.h"
#include "browsercache/io/Status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessarine::browsercache {

// A SQLite database a browser keeps, opened for reading so that no byte of
// it changes and no file appears beside it:
//   - rollback-journal mode: read-only in SQLite's ordinary mode, taking
//     only the shared locks any reader takes;
//   - write-ahead-log mode, no `-wal` beside it: immutable, since everything
//     is in the main file and SQLite would otherwise create `-wal` and `-shm`;
//   - write-ahead-log mode with a `-wal`: the database and its `-wal` are
//     copied into a private temporary folder and the copy is read, so rows
//     only the `-wal` holds (a running or crashed browser, a copied profile)
//     are read without touching the browser's `-shm`. The folder goes with
//     the snapshot.
class SqliteSnapshot {
 public:
  // Opens `path`; kDamaged when it is not a SQLite database, kBusy when the
  // files kept changing while they were copied.
  static Status open(const std::string& path, int busyTimeoutMs,
                     std::unique_ptr<SqliteSnapshot>* snapshot);
  ~SqliteSnapshot();
  SqliteSnapshot(const SqliteSnapshot&) = delete;
  SqliteSnapshot& operator=(const SqliteSnapshot&) = delete;

  sqlite3* db() const { return db_; }
  // Whether a private copy is read.
  bool copied() const { return !copyFolder_.empty(); }
  // Whether the database is read in place in rollback-journal mode, where
  // every commit writes the database file itself.
  bool commitsWriteTheFile() const { return !walMode_; }

  // Whether the database, and in write-ahead-log mode its `-wal` (or its
  // absence), are still the files that were read, by identity.
  bool filesUnchanged() const;

  // SQLite's data_version, which changes whenever another connection
  // commits; nullopt when it cannot be read or when filesUnchanged() no
  // longer holds (a copy or an immutable read does not see changes).
  std::optional<std::int64_t> dataVersion();

 private:
  SqliteSnapshot() = default;

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* dataVersion_ = nullptr;  // prepared once
  FileIdentity file_;
  bool walMode_ = false;
  std::optional<FileIdentity> wal_;  // the -wal read, in write-ahead-log mode
  std::string copyFolder_;           // the private copy's folder, if any
};

// A prepared statement, finalized when it goes out of scope; s is null
// when `sql` did not prepare.
struct SqliteStatement {
  sqlite3_stmt* s = nullptr;
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
};

// Column `column` of the current row as bytes (a blob's or a text's);
// empty when NULL or empty. Valid until the statement steps again.
std::string_view sqliteBytes(sqlite3_stmt* s, int column);
// Whether column `column` of the current row holds an integer.
bool sqliteIsInteger(sqlite3_stmt* s, int column);

// Opens `path` read-write for one change, with `busyTimeoutMs` as the wait
// for another process's lock; *walMode tells whether its header puts it in
// write-ahead-log mode. The caller closes *db.
Status openSqliteForWriting(const std::string& path, int busyTimeoutMs, sqlite3** db,
                            bool* walMode);

// A SQLite result code as a Status about `path`.
Status sqliteStatus(int rc, const std::string& path);

}  // namespace tessarine::browsercache
