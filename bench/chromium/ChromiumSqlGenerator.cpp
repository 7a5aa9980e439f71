#include "ChromiumSqlGenerator.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include <sqlite3.h>
#include <zlib.h>

#include "ChromiumResponsePickle.h"
#include "ChromiumSimpleGenerator.h"

namespace tessarine::bench {
namespace {

constexpr char kIndexText[] = "SQLCacheTruncate3";
// The fixture's schema, statement by statement in its order.
constexpr const char* kSchema[] = {
    "CREATE TABLE resources(res_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "last_used INTEGER NOT NULL,hints INTEGER NOT NULL,body_end INTEGER NOT NULL,"
    "bytes_usage INTEGER NOT NULL,doomed INTEGER NOT NULL,check_sum INTEGER NOT NULL,"
    "cache_key_hash INTEGER NOT NULL,cache_key TEXT NOT NULL,head BLOB)",
    "CREATE TABLE blobs(blob_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    "res_id INTEGER NOT NULL,start INTEGER NOT NULL,end INTEGER NOT NULL,"
    "check_sum INTEGER NOT NULL,blob BLOB NOT NULL)",
    "CREATE INDEX index_resources_cache_key_hash_doomed ON resources(cache_key_hash, doomed)",
    "CREATE INDEX index_live_resources_last_used_bytes_usage ON resources(last_used, "
    "bytes_usage) WHERE doomed=0",
    "CREATE INDEX index_live_resources_hints ON resources(hints) WHERE hints!=0 AND doomed=0",
    "CREATE UNIQUE INDEX index_blobs_res_id_start ON blobs(res_id, start)",
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)",
    "INSERT INTO meta(key, value) VALUES ('mmap_status', '-1'), ('version', '8'), "
    "('last_compatible_version', '8'), ('SharedCacheEnabled', '0')",
};
// 2026-12-11 13:18:07 UTC in microseconds since 1601, the fixture's day.
constexpr std::int64_t kStartTime = 0x002fc0f1ce71ab6bLL;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool writeFile(const std::string& path, const std::string& bytes) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  return std::fclose(f.release()) == 0 && ok;
}

// The CRC-32 is reinterpreted as signed, so 0xffffffff is stored as −1.
std::int64_t signedCrc(const std::string& bytes) {
  const auto crc = static_cast<std::uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  return static_cast<std::int32_t>(crc);
}

// Error text is discarded; only success or failure is reported.
bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

ChromiumSqlGenerator::ChromiumSqlGenerator(std::string folder, std::string plainFolder,
                                           int shards)
    : folder_(std::move(folder)), plainFolder_(std::move(plainFolder)), clock_(kStartTime) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  std::filesystem::create_directories(plainFolder_, ec);
  // An unwritable index marks the generator failed; the shards are still opened.
  failed_ = !writeFile(folder_ + "/index", kIndexText);
  shards_.resize(static_cast<std::size_t>(shards));
  for (int n = 0; n < shards; ++n) {
    shards_[n].path = folder_ + "/sqldb" + std::to_string(n);
    if (!openShard(shards_[n])) failed_ = true;
  }
}

ChromiumSqlGenerator::~ChromiumSqlGenerator() {
  for (Shard& s : shards_) closeShard(s);
}

bool ChromiumSqlGenerator::openShard(Shard& shard) {
  // Removes any earlier database so the CREATE statements find an empty file.
  std::filesystem::remove(shard.path);
  if (sqlite3_open_v2(shard.path.c_str(), &shard.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK)
    return false;
  // Incremental vacuum and the page size must be set before the first
  // table; TRUNCATE leaves the empty journal file the browser leaves.
  if (!exec(shard.db, "PRAGMA page_size=4096") ||
      !exec(shard.db, "PRAGMA auto_vacuum=INCREMENTAL") ||
      !exec(shard.db, "PRAGMA journal_mode=TRUNCATE") || !exec(shard.db, "BEGIN"))
    return false;
  // Runs inside the open BEGIN, so the schema and all rows commit together in finish().
  for (const char* sql : kSchema)
    if (!exec(shard.db, sql)) return false;
  // Prepared once per shard and reset after each use in add().
  return sqlite3_prepare_v2(shard.db,
                            "INSERT INTO resources(last_used, hints, body_end, bytes_usage, "
                            "doomed, check_sum, cache_key_hash, cache_key, head) "
                            "VALUES (?1, 0, ?2, ?3, 0, ?4, ?5, ?6, ?7)",
                            -1, &shard.resource, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(shard.db,
                            "INSERT INTO blobs(res_id, start, end, check_sum, blob) "
                            "VALUES (?1, 0, ?2, ?3, ?4)",
                            -1, &shard.blob, nullptr) == SQLITE_OK;
}

// Finalizing before closing lets the connection shut. The null fields make a second call, such as
// the destructor after finish(), harmless.
void ChromiumSqlGenerator::closeShard(Shard& shard) {
  sqlite3_finalize(shard.resource);
  sqlite3_finalize(shard.blob);
  shard.resource = shard.blob = nullptr;
  sqlite3_close_v2(shard.db);
  shard.db = nullptr;
}

std::string ChromiumSqlGenerator::add(const Response& response, const std::string& body,
                                      bool plainCopy) {
  // Empty bodies are rejected, so every entry has one blob row.
  if (failed_ || body.empty()) return {};
  ChromiumSimpleGenerator::Response keyed;
  keyed.url = response.url;
  keyed.partitioned = response.partitioned;
  const std::string key = ChromiumSimpleGenerator::keyOf(keyed);
  const std::uint32_t hash = ChromiumSimpleGenerator::superFastHash(key);
  // Unsigned hash modulo the shard count: hash 10 with 3 shards goes to sqldb1.
  Shard& shard = shards_[hash % shards_.size()];

  // Entries are 1 ms apart; the response comes 0.6 ms and last use 0.7 ms after the request.
  clock_ += 1000;
  ChromiumResponsePickle pickle;
  pickle.contentType = response.contentType;
  pickle.contentEncoding = response.contentEncoding;
  pickle.contentLength = body.size();
  pickle.requestTime = clock_;
  pickle.responseTime = clock_ + 600;
  const std::string head = pickle.bytes();
  const auto bodySize = static_cast<std::int64_t>(body.size());
  const auto usage = static_cast<std::int64_t>(head.size() + key.size() + body.size());

  sqlite3_stmt* r = shard.resource;
  sqlite3_bind_int64(r, 1, clock_ + 700);
  sqlite3_bind_int64(r, 2, bodySize);
  sqlite3_bind_int64(r, 3, usage);
  // The checksum covers the key followed by the head.
  sqlite3_bind_int64(r, 4, signedCrc(key + head));
  // Stored as a signed 32-bit number: 0x80000000 becomes −2 147 483 648.
  sqlite3_bind_int64(r, 5, static_cast<std::int32_t>(hash));
  sqlite3_bind_text(r, 6, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_blob(r, 7, head.data(), static_cast<int>(head.size()), SQLITE_STATIC);
  bool ok = sqlite3_step(r) == SQLITE_DONE;
  // Reset whatever the outcome, so the statement can run again on the next add().
  sqlite3_reset(r);
  if (ok) {
    sqlite3_stmt* b = shard.blob;
    // The connection's last rowid is the resources row just inserted, linking the blob to it.
    sqlite3_bind_int64(b, 1, sqlite3_last_insert_rowid(shard.db));
    sqlite3_bind_int64(b, 2, bodySize);
    sqlite3_bind_int64(b, 3, signedCrc(body));
    sqlite3_bind_blob(b, 4, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    ok = sqlite3_step(b) == SQLITE_DONE;
    sqlite3_reset(b);
  }
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", shard.path.c_str(), sqlite3_errmsg(shard.db));
    failed_ = true;
    return {};
  }
  // Counted only once both rows are in; these become the meta values in finish().
  ++shard.entries;
  shard.totalSize += usage;

  std::string path = shard.path;
  if (plainCopy) {
    char name[32];
    // added_ counts successful adds across all shards and names the copy.
    std::snprintf(name, sizeof name, "/body-%06zu", added_);
    path = plainFolder_ + name;
    if (!writeFile(path, body)) return {};
  }
  ++added_;
  return path;
}

bool ChromiumSqlGenerator::finish() {
  bool ok = !failed_;
  for (Shard& s : shards_) {
    if (!s.db) continue;
    sqlite3_stmt* st = nullptr;
    // Once anything has failed, later shards skip meta and COMMIT but are still closed.
    if (ok && sqlite3_prepare_v2(s.db, "INSERT INTO meta(key, value) VALUES (?1, ?2)", -1, &st,
                                 nullptr) == SQLITE_OK) {
      for (const auto& [k, v] : {std::pair<const char*, std::int64_t>{"EntryCount", s.entries},
                                 {"TotalSize", s.totalSize}}) {
        const std::string text = std::to_string(v);
        sqlite3_bind_text(st, 1, k, -1, SQLITE_STATIC);
        // TRANSIENT because `text` dies at the end of each iteration.
        sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
      }
    } else {
      ok = false;
    }
    sqlite3_finalize(st);
    ok = ok && exec(s.db, "COMMIT");
    closeShard(s);
  }
  return ok;
}

}  // namespace tessarine::bench
