/*
 * Tests the Chromium SQL cache container against a fixture cache and a manifest of the URLs a test
 * site served. Helpers parse the manifest, read bodies through the container's opened stream, hash
 * them, snapshot every file's bytes and modification time, and run SQL on shards with SQLite
 * directly. Some helpers fork children that crash mid-write or hold a write transaction open. Most
 * tests work on a fresh CacheCopy, so damage done to shards never reaches the fixture. The
 * fixture's baseline is 31 listed entries and 27 whole bodies, and each case states how its change
 * moves those counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "browsercache/chromium/sql/ChromiumSqlContainer.h"
#include "support/ContainerCalls.h"
#include "support/FilesOpened.h"

namespace tu = tessarine::browsercache;
namespace fs = std::filesystem;

namespace {

// The test-data macro is joined to a string literal here, so it must expand to a string literal
// itself.
const std::string kData = TESSARINE_TEST_DATA "/chromium-sql";
// Every fixture URL starts with this origin; the long-URL check measures lengths after it.
const std::string kSite = "http://127.0.0.1:8127";

// One manifest line, keeping only the columns the tests compare.
struct Row {
  std::string url;
  int status = 0;
  std::string sha256;
  std::string inCache;
  std::uint64_t wireSize = 0;
};

// Skips the header line, splits each line on tabs, and takes columns 0, 2, 6, 7 and 8 as url,
// status, sha256, inCache and wireSize. A "-" in column 8 becomes 0, and a non-numeric status or
// size throws, which fails the test.
std::vector<Row> manifest() {
  std::ifstream in(kData + "/manifest.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    // Lines with fewer than 12 cells, such as a blank last line, are dropped instead of being
    // indexed out of range.
    if (f.size() < 12) continue;
    rows.push_back({f[0], std::stoi(f[2]), f[6], f[7],
                    f[8] == "-" ? 0 : std::stoull(f[8])});
  }
  return rows;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lower-case hex, the form toHex produces, which must match the manifest's sha256 column.
std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// ok stays false if the stream could not be opened (error is then filled in) or if a read returned
// a negative count.
struct Body {
  bool ok = false;
  std::string bytes;
  tessarine::browsercache::Status error;
};
// Reads in 3000-byte chunks until read returns 0. A negative read returns at once with ok false
// and keeps the bytes read so far.
Body readBody(tu::Container& c, const tu::ContainerEntry& e) {
  Body b;
  auto s = tessarine::test::openedBody(c, e, &b.error);
  if (!s) return b;
  char buf[3000];
  while (true) {
    const std::int64_t got = s->read(buf, sizeof buf);
    if (got < 0) return b;
    if (got == 0) break;
    b.bytes.append(buf, static_cast<std::size_t>(got));
  }
  b.ok = true;
  return b;
}

// A later entry with the same URL replaces an earlier one, so the map's size counts distinct URLs.
std::map<std::string, tu::ContainerEntry> byUrl(
    const std::vector<tu::ContainerEntry>& entries) {
  std::map<std::string, tu::ContainerEntry> m;
  for (const auto& e : entries) m[e.url] = e;
  return m;
}

// A private copy of the fixture cache, as a profile's Cache/Cache_Data.
struct CacheCopy {
  // The temporary directory, and the copy inside it, is deleted when the CacheCopy goes out of
  // scope.
  QTemporaryDir tmp;
  std::string dir;
  // Lays the fixture out as <tmp>/Cache/Cache_Data, so its parent folder looks like a profile's
  // Cache folder; RecognisesSqlCacheFoldersOnly opens it through that parent.
  CacheCopy() {
    dir = tmp.path().toStdString() + "/Cache/Cache_Data";
    fs::create_directories(dir);
    fs::copy(kData + "/cache", dir, fs::copy_options::recursive);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Every file under `dir` with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(
    const std::string& dir) {
  std::map<std::string, std::pair<std::string, std::int64_t>> out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::stat(f.path().c_str(), &st);
    // Keys are paths relative to dir. The time is in nanoseconds, so 5 s plus 7 ns gives
    // 5000000007. A new file such as a -shm, a changed byte or a touched timestamp all make two
    // snapshots unequal.
    out[fs::relative(f.path(), dir).string()] = {
        readFile(f.path().string()),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
            st.st_mtim.tv_nsec};
  }
  return out;
}

// Runs SQL on a shard with SQLite itself, as a browser would.
void exec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  // ASSERT here returns only from exec, not from the calling test, so a failed open still lets the
  // test run on.
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* msg = nullptr;
  // A failed statement is reported together with its SQL and SQLite's message; msg is freed
  // whether or not it was set.
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << sql << ": " << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(h);
}

// Returns the first column of the first row, or -1 when there is no row. The shard is opened
// read-only, so checking it cannot write to it.
std::int64_t queryInt(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr);
  const std::int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(h);
  return v;
}

// Reads every entry and every body; returns how many bodies came whole.
int readEverything(tu::Container& c) {
  int whole = 0;
  for (const auto& e : c.enumerate()) {
    tessarine::browsercache::Status error;
    tessarine::test::retrieved(c, e, &error);
    if (readBody(c, e).ok) ++whole;
  }
  return whole;
}

// --- The fixture as Chromium wrote it ----------------------------------

TEST(ChromiumSqlContainerTest, ListsEveryCachedUrlAndRecoversEveryWholeBody) {
  auto c = tu::ChromiumSqlContainer::open(kData + "/cache");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->folder(), kData + "/cache");
  const auto entries = c->enumerate();
  const auto urls = byUrl(entries);

  std::set<std::string> expected, listed;
  // Every manifest URL not marked "no" must be listed, including ones whose body cannot be
  // recovered.
  for (const Row& r : manifest())
    if (r.inCache != "no") expected.insert(r.url);
  for (const auto& e : entries) listed.insert(e.url);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(entries.size(), 31u);

  int recovered = 0;
  for (const Row& r : manifest()) {
    if (r.inCache == "no") continue;
    SCOPED_TRACE(r.url);
    const tu::ContainerEntry& e = urls.at(r.url);
    // The stored head must carry the status line the server sent, for example "HTTP/1.1 200".
    EXPECT_NE(e.headers.find("HTTP/1.1 " + std::to_string(r.status)), std::string::npos);
    // keyPath names the shard file holding the row, which sits directly in the cache folder.
    EXPECT_EQ(fs::path(e.keyPath).parent_path(), kData + "/cache");
    EXPECT_GT(e.lastAccess, 0u);
    tessarine::browsercache::Status error;
    // Only complete 200 answers have a body. Their size is the byte count as stored on the wire,
    // which for app.js is the gzip-encoded length.
    if (r.inCache == "yes" && r.status == 200) {
      EXPECT_EQ(e.size, r.wireSize);
      // rfind with position 0 matches only at the start, so this checks that localPath begins with
      // the cache folder.
      EXPECT_EQ(e.localPath.rfind(kData + "/cache/", 0), 0u) << e.localPath;
      EXPECT_TRUE(tessarine::test::retrieved(*c, e, &error));
      const Body b = readBody(*c, e);
      ASSERT_TRUE(b.ok) << b.error;
      EXPECT_EQ(sha256Hex(b.bytes), r.sha256);
      ++recovered;
    } else {
      // Redirect, error answer, truncated download, sparse ranges.
      EXPECT_EQ(e.localPath, "");
      EXPECT_FALSE(tessarine::test::retrieved(*c, e, &error));
      EXPECT_EQ(error.kind(), tessarine::test::Kind::kNotFound);
      EXPECT_EQ(tessarine::test::openedBody(*c, e, &error), nullptr);
    }
  }
  EXPECT_EQ(recovered, 27);
  EXPECT_EQ(urls.at(kSite + "/js/app.js").size, 1501u);  // stored gzip-encoded
  EXPECT_EQ(urls.at(kSite + "/video/stream.avi").size, 65536u);
  EXPECT_EQ(urls.at(kSite + "/video/trailer.webm").size, 170001u);  // body_end

  // Keeps only URLs at least 300 characters longer than the origin; exactly two, of 300 and 1500
  // characters, are expected.
  std::set<std::size_t> longUrls;
  for (const auto& e : entries)
    if (e.url.size() >= kSite.size() + 300) longUrls.insert(e.url.size() - kSite.size());
  EXPECT_EQ(longUrls, (std::set<std::size_t>{300, 1500}));  // after the origin

  // Local names are the URL's last segment plus a [n] counter that counts up for repeated names,
  // as with the two logo.gif files. Percent-escapes are decoded to UTF-8, and a URL without an
  // extension still gets one.
  const std::map<std::string, std::string> names = {
      {"/img/noext", "noext[1].png"},   {"/a/logo.gif", "logo[1].gif"},
      {"/b/logo.gif", "logo[2].gif"},   {"/js/app.js", "app[1].js"},
      {"/files/my%20photo%20%C3%A9t%C3%A9.gif", "my photo \xc3\xa9t\xc3\xa9[1].gif"},
  };
  for (const auto& [path, name] : names)
    EXPECT_EQ(urls.at(kSite + path).localPath, kData + "/cache/" + name);
}

TEST(ChromiumSqlContainerTest, RecognisesSqlCacheFoldersOnly) {
  CacheCopy copy;
  const std::string parent = fs::path(copy.dir).parent_path().string();
  // Opening the folder above Cache_Data must land on Cache_Data itself.
  auto viaParent = tu::ChromiumSqlContainer::open(parent);
  ASSERT_TRUE(viaParent);
  EXPECT_EQ(viaParent->folder(), copy.dir);
  // Each variant is written over the index file in turn, and the folder must then be refused.
  const std::vector<std::pair<const char*, std::string>> notSql = {
      {"simple index", std::string("\x30\x5c\x72\xa7\x1b\x6d\xfb\xfc", 8) + std::string(16, '\0')},
      {"short", "SQLCach"},
      {"empty", ""},
  };
  for (const auto& [what, index] : notSql) {
    SCOPED_TRACE(what);
    std::ofstream(copy.path("index"), std::ios::binary | std::ios::trunc) << index;
    EXPECT_FALSE(tu::ChromiumSqlContainer::open(copy.dir));
  }
  // With no index file at all, the folder, its parent and an empty path are all refused.
  fs::remove(copy.path("index"));
  EXPECT_FALSE(tu::ChromiumSqlContainer::open(copy.dir));
  EXPECT_FALSE(tu::ChromiumSqlContainer::open(parent));
  EXPECT_FALSE(tu::ChromiumSqlContainer::open(""));
}

// --- Reading writes nothing ----------------------------------------------

TEST(ChromiumSqlContainerTest, ReadingLeavesEveryFileAsItWas) {
  struct Case {
    const char* what;
    // Changes the fresh copy before the "before" snapshot is taken, so the change itself is not
    // counted as a write by the reader.
    std::function<void(const CacheCopy&)> prepare;
  };
  const std::vector<Case> cases = {
      {"as Chromium left it", [](const CacheCopy&) {}},
      // A WAL-mode shard with no -shm: SQLite would create -shm and -wal.
      {"a shard in WAL mode",
       [](const CacheCopy& c) { exec(c.path("sqldb2"), "PRAGMA journal_mode=WAL"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheCopy copy;
    c.prepare(copy);
    const auto before = snapshot(copy.dir);
    auto cache = tu::ChromiumSqlContainer::open(copy.dir);
    ASSERT_TRUE(cache);
    // Both cases must give the same 27 whole bodies; the WAL switch leaves the rows as they were.
    EXPECT_EQ(readEverything(*cache), 27);
    // Equal snapshots mean reading created no file and changed no bytes or timestamps, not even a
    // -shm or -wal for the WAL shard.
    EXPECT_EQ(snapshot(copy.dir), before);
  }
}

// --- Rows only a -wal holds ------------------------------------------------

// Runs SQL on a shard in a child process that then dies without closing it,
// as a crashed browser would: what it wrote is only in the -wal.
void crashAfter(const std::string& db, const std::string& sql) {
  // The child disables automatic checkpoints so nothing moves from the -wal into the shard. It
  // then calls _exit without closing the database, so SQLite never checkpoints and the child's
  // copy of the test state is not torn down.
  const pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* h = nullptr;
    const bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
                    sqlite3_exec(h, ("PRAGMA wal_autocheckpoint=0;" + sql).c_str(), nullptr,
                                 nullptr, nullptr) == SQLITE_OK;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  // Fails the test if the child crashed or its SQL failed.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
}

TEST(ChromiumSqlContainerTest, ARowOnlyInAWalIsReadAndNothingBesideTheShardChanges) {
  CacheCopy copy;
  // The entry is found through a throwaway container before the shard is switched to WAL mode.
  const tu::ContainerEntry logo =
      byUrl(tu::ChromiumSqlContainer::open(copy.dir)->enumerate()).at(kSite + "/a/logo.gif");
  const std::string res = std::to_string(logo.key);
  // WAL mode is recorded in the database file, so the later child opens this shard in WAL mode as
  // well.
  exec(logo.keyPath, "PRAGMA journal_mode=WAL");
  // Copies logo's resources row and its blob rows under res_id 1000, with the URL rewritten to
  // /a/wal.gif; these rows live only in the -wal.
  crashAfter(logo.keyPath,
             "INSERT INTO resources(res_id, last_used, hints, body_end, bytes_usage, doomed, "
             "check_sum, cache_key_hash, cache_key, head) SELECT 1000, last_used, hints, "
             "body_end, bytes_usage, doomed, check_sum, cache_key_hash, "
             "replace(cache_key, '/a/logo.gif', '/a/wal.gif'), head FROM resources "
             "WHERE res_id = " + res + ";"
             "INSERT INTO blobs(res_id, start, end, check_sum, blob) "
             "SELECT 1000, start, end, check_sum, blob FROM blobs WHERE res_id = " + res);
  ASSERT_TRUE(fs::exists(logo.keyPath + "-wal"));
  const auto before = snapshot(copy.dir);

  auto cache = tu::ChromiumSqlContainer::open(copy.dir);
  ASSERT_TRUE(cache);
  const auto entries = byUrl(cache->enumerate());
  // 31 fixture entries plus the one held only in the -wal gives 32.
  EXPECT_EQ(entries.size(), 32u);
  ASSERT_TRUE(entries.count(kSite + "/a/wal.gif"));
  const Body wal = readBody(*cache, entries.at(kSite + "/a/wal.gif"));
  ASSERT_TRUE(wal.ok) << wal.error;
  // The copied blob rows must give the same bytes as the original logo.
  EXPECT_EQ(wal.bytes, readBody(*cache, entries.at(logo.url)).bytes);
  EXPECT_TRUE(cache->unchangedSinceEnumerate());
  // Reading the -wal neither checkpointed it into the shard nor left any new file behind.
  EXPECT_EQ(snapshot(copy.dir), before);

  // The browser writes on: the -wal changes, and so does what is read.
  crashAfter(logo.keyPath, "DELETE FROM resources WHERE res_id = 1000");
  EXPECT_FALSE(cache->unchangedSinceEnumerate());
  EXPECT_EQ(cache->enumerate().size(), 31u);
}

// --- Copying one entry ---------------------------------------------------

TEST(ChromiumSqlContainerTest, OneEntryCopiedOpensEachFileAtMostOnceOnAFirstRun) {
  CacheCopy copy;
  auto cache = tu::ChromiumSqlContainer::open(copy.dir);
  ASSERT_TRUE(cache);
  const tu::ContainerEntry logo = byUrl(cache->enumerate()).at(kSite + "/a/logo.gif");
  tessarine::browsercache::Status error;
  Body b;
  // Records the names of files under the cache opened while the callback runs.
  auto opened = tessarine::test::filesOpenedBy(copy.dir, [&] {
    EXPECT_TRUE(tessarine::test::retrieved(*cache, logo, &error)) << error;
    b = readBody(*cache, logo);
  });
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.bytes.size(), logo.size);
  // Only the shards count: whether SQLite looks into a journal is SQLite's
  // business.
  std::erase_if(opened, [](const std::string& name) {
    return !name.starts_with("sqldb") || name.find('-') != std::string::npos;
  });
  // An empty result means each shard was opened at most once during retrieval and reading.
  const std::string twice = tessarine::test::openedMoreThanOnce(opened);
  EXPECT_TRUE(twice.empty()) << "opened more than once: " << twice;
}

TEST(ChromiumSqlContainerTest, AFileChangedBetweenEnumerationAndCopyIsStillDetected) {
  // No checksum of a blob row is checked: the copy is the row as it now is.
  CacheCopy copy;
  auto cache = tu::ChromiumSqlContainer::open(copy.dir);
  ASSERT_TRUE(cache);
  const tu::ContainerEntry logo = byUrl(cache->enumerate()).at(kSite + "/a/logo.gif");
  const std::string res = std::to_string(logo.key);
  // A single blob row means rewriting that one row replaces the whole body.
  ASSERT_EQ(queryInt(logo.keyPath, "SELECT count(*) FROM blobs WHERE res_id = " + res), 1);

  // The row rewritten by SQLite: same size, every byte different. The old
  // body is read through another container, so `cache` reads it only once.
  const Body was = readBody(*tu::ChromiumSqlContainer::open(copy.dir), logo);
  ASSERT_TRUE(was.ok);
  std::string now = was.bytes;
  // XOR with 0x5a changes every byte and keeps the length; for example 0x41 becomes 0x1b.
  for (char& x : now) x = static_cast<char>(x ^ 0x5a);
  // The new bytes go in as an SQL hex literal x'…' through SQLite, as a browser's commit would.
  exec(logo.keyPath, "UPDATE blobs SET blob = x'" +
                         QByteArray::fromStdString(now).toHex().toStdString() +
                         "' WHERE res_id = " + res);

  tessarine::browsercache::Status error;
  EXPECT_TRUE(tessarine::test::retrieved(*cache, logo, &error)) << error;
  const Body b = readBody(*cache, logo);
  ASSERT_TRUE(b.ok) << b.error;
  // The body comes from the row as it now is, not as it was when enumerated.
  EXPECT_EQ(b.bytes, now);
}

// The walk opens the entry it has just retrieved, and its row is checked
// once; a row rewritten or gone in between is still never copied as it was.
TEST(ChromiumSqlContainerTest, ARowChangedBetweenRetrievalAndOpeningIsReadAsItNowIs) {
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "rewritten");
    CacheCopy copy;
    auto cache = tu::ChromiumSqlContainer::open(copy.dir);
    ASSERT_TRUE(cache);
    const tu::ContainerEntry logo = byUrl(cache->enumerate()).at(kSite + "/a/logo.gif");
    const std::string res = std::to_string(logo.key);
    const Body was = readBody(*tu::ChromiumSqlContainer::open(copy.dir), logo);
    ASSERT_TRUE(was.ok);
    std::string now = was.bytes;
    for (char& x : now) x = static_cast<char>(x ^ 0x5a);

    tessarine::browsercache::Status error;
    // Retrieval happens first, and the row is then changed or deleted before the body is opened.
    ASSERT_TRUE(tessarine::test::retrieved(*cache, logo, &error)) << error;
    if (gone)
      exec(logo.keyPath, "DELETE FROM blobs WHERE res_id = " + res);
    else
      exec(logo.keyPath, "UPDATE blobs SET blob = x'" +
                             QByteArray::fromStdString(now).toHex().toStdString() +
                             "' WHERE res_id = " + res);
    const Body b = readBody(*cache, logo);
    if (gone) {
      // Once the blob rows are gone the body must fail instead of giving the old bytes.
      EXPECT_FALSE(b.ok);
    } else {
      ASSERT_TRUE(b.ok) << b.error;
      EXPECT_EQ(b.bytes, now);
    }
  }
}

// An enumeration stands while no shard changed; a row changed by SQLite, or
// a shard added, is seen.
TEST(ChromiumSqlContainerTest, AnEnumerationStandsOnlyWhileNoShardChanged) {
  CacheCopy copy;
  auto cache = tu::ChromiumSqlContainer::open(copy.dir);
  ASSERT_TRUE(cache);
  // A container that has not enumerated yet has no enumeration that could stand.
  EXPECT_FALSE(cache->unchangedSinceEnumerate());
  const tu::ContainerEntry logo = byUrl(cache->enumerate()).at(kSite + "/a/logo.gif");
  EXPECT_TRUE(cache->unchangedSinceEnumerate());
  // Changing last_used by one is enough to count as a change to the shard.
  exec(logo.keyPath, "UPDATE resources SET last_used = last_used + 1 WHERE res_id = " +
                         std::to_string(logo.key));
  EXPECT_FALSE(cache->unchangedSinceEnumerate());
  cache->enumerate();
  EXPECT_TRUE(cache->unchangedSinceEnumerate());
  const std::string shard = logo.keyPath;
  // Replaces the last character of the shard path, so a path ending in sqldbN becomes one ending
  // in sqldb7; the assert makes sure this adds a new shard instead of overwriting one.
  const std::string other = shard.substr(0, shard.size() - 1) + "7";
  ASSERT_FALSE(fs::exists(other));
  fs::copy_file(shard, other);
  EXPECT_FALSE(cache->unchangedSinceEnumerate());
}

// A shard whose file settled before its rows were read is not asked again
// whether they stand while the file keeps its identity; a commit changes it.
TEST(ChromiumSqlContainerTest, ACommitToASettledShardIsSeenThroughItsFile) {
  CacheCopy copy;
  // Waits over a second so the copied files are older than the open, which makes the shard count
  // as settled when its rows are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto cache = tu::ChromiumSqlContainer::open(copy.dir);
  ASSERT_TRUE(cache);
  const tu::ContainerEntry logo = byUrl(cache->enumerate()).at(kSite + "/a/logo.gif");
  tessarine::browsercache::Status error;
  ASSERT_TRUE(tessarine::test::retrieved(*cache, logo, &error)) << error;
  ASSERT_TRUE(readBody(*cache, logo).ok);
  // A committed delete changes the shard file, and both retrieval and reading must then fail.
  exec(logo.keyPath, "DELETE FROM resources WHERE res_id = " + std::to_string(logo.key));
  EXPECT_FALSE(tessarine::test::retrieved(*cache, logo, &error));
  EXPECT_FALSE(readBody(*cache, logo).ok);
}

// --- Another process holding a shard ------------------------------------

// A child process that opens `db` with SQLite and holds a write
// transaction (with a change in it) until told to end it.
struct Writer {
  // pid stays -1 if a pipe could not be made, and ready() then returns false.
  pid_t pid = -1;
  // toChild releases the child; fromChild carries its one-byte report, 'y' or 'n'.
  int toChild[2]{-1, -1}, fromChild[2]{-1, -1};
  explicit Writer(const std::string& db) {
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid = ::fork();
    // In the child, TRUNCATE journaling plus BEGIN IMMEDIATE takes the write lock, and the no-op
    // update puts a change into the transaction. The report is sent only after that, and the child
    // then blocks until released, rolls back and exits.
    if (pid == 0) {
      sqlite3* h = nullptr;
      char ok = 'n';
      if (sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
          sqlite3_exec(h, "PRAGMA journal_mode=TRUNCATE; BEGIN IMMEDIATE; "
                          "UPDATE resources SET hints = hints WHERE res_id = 1",
                       nullptr, nullptr, nullptr) == SQLITE_OK)
        ok = 'y';
      (void)!::write(fromChild[1], &ok, 1);
      char c;
      (void)!::read(toChild[0], &c, 1);
      sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(h);
      ::_exit(0);
    }
  }
  // Blocks until the child has reported, so the lock is held before the test goes on.
  bool ready() {
    char c = 0;
    return pid > 0 && ::read(fromChild[0], &c, 1) == 1 && c == 'y';
  }
  // Releases the child, waits for its rollback and exit, then closes all four pipe ends.
  ~Writer() {
    if (pid <= 0) return;
    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  }
};

TEST(ChromiumSqlContainerTest, ShardHeldByAnotherProcess) {
  CacheCopy copy;
  auto cache = tu::ChromiumSqlContainer::open(copy.dir);
  ASSERT_TRUE(cache);
  const auto before = byUrl(cache->enumerate());
  const tu::ContainerEntry appJs = before.at(kSite + "/js/app.js");  // in sqldb0
  // Both the held shard and the removed entry must be sqldb0.
  ASSERT_EQ(fs::path(appJs.keyPath).filename(), "sqldb0");
  const std::string shardBytes = readFile(copy.path("sqldb0"));
  {
    Writer writer(copy.path("sqldb0"));
    ASSERT_TRUE(writer.ready());
    // A reader's shared lock goes with the writer's reserved one.
    EXPECT_EQ(readEverything(*cache), 27);
    const auto t0 = std::chrono::steady_clock::now();
    // Remove must report busy within two seconds, not wait for the writer's lock.
    EXPECT_EQ(cache->remove(appJs).kind(), tessarine::test::Kind::kBusy);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The refused remove wrote nothing to the shard.
    EXPECT_EQ(readFile(copy.path("sqldb0")), shardBytes);
    EXPECT_TRUE(readBody(*cache, appJs).ok);
  }
  // The writer's rollback leaves the shard byte for byte as it was, with all 31 entries.
  EXPECT_EQ(readFile(copy.path("sqldb0")), shardBytes);
  EXPECT_EQ(byUrl(cache->enumerate()).size(), 31u);
  EXPECT_EQ(cache->remove(appJs).kind(), tessarine::test::Kind::kOk);  // free again
}

// --- Delete --------------------------------------------------------------

TEST(ChromiumSqlContainerTest, RemoveDeletesExactlyThatEntry) {
  CacheCopy copy;
  auto cache = tu::ChromiumSqlContainer::open(copy.dir);
  ASSERT_TRUE(cache);
  const auto before = byUrl(cache->enumerate());
  const tu::ContainerEntry big = before.at(kSite + "/big/noise.png");
  // The removed entry lives in sqldb2; the other shards are checked below to be untouched.
  ASSERT_EQ(fs::path(big.keyPath).filename(), "sqldb2");
  const auto other = snapshot(copy.dir);

  EXPECT_EQ(cache->remove(big).kind(), tessarine::test::Kind::kOk);
  const auto after = byUrl(cache->enumerate());
  EXPECT_EQ(after.size(), 30u);
  EXPECT_FALSE(after.count(big.url));
  // Every other entry keeps its local path and size.
  for (const auto& [url, e] : after) {
    SCOPED_TRACE(url);
    EXPECT_EQ(e.localPath, before.at(url).localPath);
    EXPECT_EQ(e.size, before.at(url).size);
  }
  const std::string db = copy.path("sqldb2");
  const std::string res = std::to_string(big.key);
  // Both the resources row and its blob rows are gone.
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM resources WHERE res_id = " + res), 0);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM blobs WHERE res_id = " + res), 0);
  // Afterwards sqldb2 holds 10 resources and 11 blob rows. The meta EntryCount matches those 10,
  // and TotalSize drops from 489512 by 361456.
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM resources"), 10);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM blobs"), 11);
  EXPECT_EQ(queryInt(db, "SELECT value FROM meta WHERE key = 'EntryCount'"), 10);
  EXPECT_EQ(queryInt(db, "SELECT value FROM meta WHERE key = 'TotalSize'"),
            489512 - 361456);
  // The other shards are untouched; the journal stays, empty, as Chromium keeps it.
  const auto now = snapshot(copy.dir);
  for (const char* name : {"index", "sqldb0", "sqldb1", "sqldb0-journal", "sqldb1-journal"})
    EXPECT_EQ(now.at(name), other.at(name)) << name;
  EXPECT_EQ(now.at("sqldb2-journal").first, "");

  // A second remove of the same entry finds nothing.
  EXPECT_EQ(cache->remove(big).kind(), tessarine::test::Kind::kNotFound);
  tu::ContainerEntry forged = before.at(kSite + "/img/scan.jpeg");
  // A keyPath that climbs out of the cache folder is rejected as invalid.
  forged.keyPath = copy.dir + "/../sqldb2";
  EXPECT_EQ(cache->remove(forged).kind(), tessarine::test::Kind::kInvalid);
  forged = before.at(kSite + "/img/scan.jpeg");
  // A URL that does not match the row's key is not found, so nothing is removed and the count
  // stays at 30.
  forged.url = kSite + "/other";
  EXPECT_EQ(cache->remove(forged).kind(), tessarine::test::Kind::kNotFound);
  EXPECT_EQ(byUrl(cache->enumerate()).size(), 30u);
}

// --- Hostile shards ------------------------------------------------------

TEST(ChromiumSqlContainerTest, BadShardsAndRowsAreSkipped) {
  // Subquery that finds the trailer's res_id from its URL suffix.
  const std::string trailer =
      "(SELECT res_id FROM resources WHERE cache_key LIKE '%trailer.webm')";
  struct Case {
    const char* what;
    const char* shard;
    std::string sql;  // run on the shard; empty: `damage` instead
    std::function<void(const std::string&)> damage;
    std::size_t listed;  // entries enumerated
    int whole;           // bodies read whole
  };
  // Returns a damage function that truncates the shard to the given size.
  auto cut = [](std::size_t size) {
    return [size](const std::string& p) { fs::resize_file(p, size); };
  };
  // Each case expects listed entries and whole bodies. A shard lost entirely drops the counts from
  // 31 to 20 and from 27 to 18, so sqldb2 holds 11 entries and 9 whole bodies. Losing sqldb1's
  // resources table leaves 22 entries, and losing its blobs table leaves 19 bodies. A single bad
  // row costs at most one entry or one body.
  const std::vector<Case> cases = {
      {"shard cut to half", "sqldb2", "", cut(272384), 20, 18},
      {"shard cut to its header", "sqldb2", "", cut(100), 20, 18},
      {"garbage instead of a shard", "sqldb2", "",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary | std::ios::trunc) << std::string(8192, 'g');
       },
       20, 18},
      {"a directory instead of a shard", "sqldb2", "",
       [](const std::string& p) { fs::remove(p); fs::create_directory(p); }, 20, 18},
      {"no blobs table", "sqldb1", "DROP TABLE blobs", nullptr, 31, 19},
      {"no resources table", "sqldb1", "DROP TABLE resources", nullptr, 22, 19},
      {"negative body_end", "sqldb1", "UPDATE resources SET body_end = -5 WHERE res_id = 1",
       nullptr, 30, 26},
      {"body_end beyond the blobs", "sqldb1",
       "UPDATE resources SET body_end = 9999999999999 WHERE res_id = 1", nullptr, 31, 26},
      {"head garbage", "sqldb1", "UPDATE resources SET head = x'00112233' WHERE res_id = 2",
       nullptr, 30, 26},
      {"head NULL", "sqldb1", "UPDATE resources SET head = NULL WHERE res_id = 2", nullptr, 30, 26},
      {"head as text", "sqldb1", "UPDATE resources SET head = 'HTTP/1.1 200 OK' WHERE res_id = 2",
       nullptr, 30, 26},
      {"key without URL", "sqldb1", "UPDATE resources SET cache_key = 'x' WHERE res_id = 2",
       nullptr, 30, 26},
      {"doomed row", "sqldb1", "UPDATE resources SET doomed = 1 WHERE res_id = 2", nullptr, 30, 26},
      {"blob shorter than its range", "sqldb1",
       "UPDATE blobs SET end = end + 1 WHERE res_id = 3", nullptr, 31, 26},
      {"blob with negative start", "sqldb1",
       "UPDATE blobs SET start = -1 WHERE res_id = 3", nullptr, 31, 26},
      {"blob of a huge range", "sqldb1",
       "UPDATE blobs SET start = 4611686018427387904, end = 4611686018427399904 "
       "WHERE res_id = 3", nullptr, 31, 26},
      {"blob as text", "sqldb1",
       "UPDATE blobs SET blob = CAST(blob AS TEXT) WHERE res_id = 3", nullptr, 31, 26},
      // Sound, and read only as far as body_end.
      {"huge blob stored", "sqldb1",
       "UPDATE blobs SET blob = zeroblob(50000000), end = 50000000 WHERE res_id = 3",
       nullptr, 31, 27},
      {"blob rows overlapping a whole body", "sqldb1",
       "INSERT INTO blobs(res_id, start, end, check_sum, blob) "
       "SELECT res_id, 10, 30, 0, substr(blob, 11, 20) FROM blobs WHERE res_id = 3",
       nullptr, 31, 27},
      {"sparse row without a head", "sqldb2",
       "UPDATE resources SET head = NULL WHERE res_id = " + trailer, nullptr, 30, 27},
      {"gzip body corrupt", "sqldb0",
       "UPDATE blobs SET blob = zeroblob(1501) WHERE res_id = 1", nullptr, 31, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheCopy copy;
    const std::string shard = copy.path(c.shard);
    // Each case uses either a damage function or SQL, never both.
    if (c.damage) c.damage(shard);
    else exec(shard, c.sql);
    auto cache = tu::ChromiumSqlContainer::open(copy.dir);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->enumerate().size(), c.listed);
    EXPECT_EQ(readEverything(*cache), c.whole);
  }
}

TEST(ChromiumSqlContainerTest, SparseRowsCoveringTheTotalArePiecedTogether) {
  // The trailer as the site served it, checked against the manifest hash so the inserted ranges
  // come from the right bytes.
  const std::string file = readFile(kData + "/site/video/trailer.webm");
  std::string sha;
  for (const Row& r : manifest())
    if (r.url == kSite + "/video/trailer.webm") sha = r.sha256;
  ASSERT_EQ(sha256Hex(file), sha);
  auto hex = [&](std::size_t at, std::size_t n) {
    return "x'" + QByteArray::fromStdString(file.substr(at, n)).toHex().toStdString() + "'";
  };
  // Builds an INSERT of the file's bytes from start up to end as a blob row under res_id 12.
  auto insert = [&](std::size_t start, std::size_t end) {
    return "INSERT INTO blobs(res_id, start, end, check_sum, blob) VALUES(12, " +
           std::to_string(start) + ", " + std::to_string(end) + ", 0, " +
           hex(start, end - start) + ");";
  };
  struct Case {
    const char* what;
    std::string sql;
    bool covered;
  };
  // Each case adds ranges to the rows already stored. With those rows, the first two cases reach
  // byte 200000. The third stops one byte short at 199999, so the entry gets no local path.
  const std::vector<Case> cases = {
      {"the gaps filled", insert(65536, 150001) + insert(170001, 200000), true},
      {"filled with overlaps", insert(60000, 160000) + insert(165000, 200000), true},
      {"one byte short", insert(65536, 150001) + insert(170001, 199999), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CacheCopy copy;
    exec(copy.path("sqldb2"), c.sql);
    auto cache = tu::ChromiumSqlContainer::open(copy.dir);
    ASSERT_TRUE(cache);
    const tu::ContainerEntry e = byUrl(cache->enumerate()).at(kSite + "/video/trailer.webm");
    if (!c.covered) {
      EXPECT_EQ(e.localPath, "");
      continue;
    }
    EXPECT_EQ(fs::path(e.localPath).filename(), "trailer[1].webm");
    // Once pieced together, the size is the whole file, 200000 bytes.
    EXPECT_EQ(e.size, 200000u);
    const Body b = readBody(*cache, e);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(sha256Hex(b.bytes), sha);
  }
}

}  // namespace
