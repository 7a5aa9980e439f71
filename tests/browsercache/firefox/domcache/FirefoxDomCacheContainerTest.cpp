#include "browsercache/firefox/domcache/FirefoxDomCacheContainer.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

#include "browsercache/discovery/CacheDiscovery.h"
#include "support/ContainerCalls.h"
#include "support/FilesOpened.h"

namespace tessarine::browsercache {
namespace {

namespace fs = std::filesystem;
using test::Kind;

const std::string kSet = std::string(TESSARINE_TEST_DATA) + "/firefox-domcache";
const std::string kOriginFolder = "http+++app.fernleaf.example";
const std::string kOrigin = "http://app.fernleaf.example";
const std::string kApp = kOrigin + "/";

struct Row {
  std::string url;
  int status = 0;
  std::string encoding;
  std::uint64_t size = 0;
  std::string sha256;
  std::string inCache;
  std::string cacheName;
  std::string bodyFile;  // under cache/
};

std::vector<Row> manifest() {
  std::ifstream in(kSet + "/manifest.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    if (f.size() != 15) continue;
    rows.push_back({f[0], std::stoi(f[2]), f[4], std::stoull(f[5]), f[6], f[7], f[12], f[14]});
  }
  return rows;
}

const Row& rowOf(const std::string& url) {
  static const std::vector<Row> rows = manifest();
  for (const Row& r : rows)
    if (r.url == url) return r;
  throw std::runtime_error("no manifest row for " + url);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::map<std::string, ContainerEntry> byUrl(const std::vector<ContainerEntry>& entries) {
  std::map<std::string, ContainerEntry> m;
  for (const auto& e : entries) m[e.url] = e;
  return m;
}

// A private copy of the fixture's storage folder.
struct StorageCopy {
  QTemporaryDir tmp;
  std::string storage, cache;
  StorageCopy() {
    storage = tmp.path().toStdString() + "/storage";
    fs::copy(kSet + "/storage", storage, fs::copy_options::recursive);
    cache = storage + "/default/" + kOriginFolder + "/cache";
  }
  std::string db() const { return cache + "/caches.sqlite"; }
  std::string body(const std::string& url) const { return cache + "/" + rowOf(url).bodyFile; }
};

// Every file under `dir` with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const std::string& dir) {
  std::map<std::string, std::pair<std::string, std::int64_t>> out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(f.path().c_str(), &st);
    out[fs::relative(f.path(), dir).string()] = {
        S_ISREG(st.st_mode) ? readFile(f.path().string()) : std::string("(folder)"),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// Runs SQL on the database with SQLite itself, as Firefox would, closing
// it cleanly.
void exec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << sql << ": " << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(h);
}

// Runs SQL in a child process that then dies without closing the
// database, as a crashed Firefox would: what it wrote is only in the -wal.
void crashAfter(const std::string& db, const std::string& sql) {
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
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
}

std::int64_t queryInt(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(("file:" + db + "?immutable=1").c_str(), &h,
                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr);
  const std::int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(h);
  return v;
}

// A copy of plants.json's entry (id 11) under another URL and id, sharing
// its body.
std::string copyOfPlants(int id, const std::string& url) {
  const std::string n = std::to_string(id);
  return "CREATE TEMP TABLE t AS SELECT * FROM entries WHERE id = 11;"
         "UPDATE t SET id = " + n + ", request_url_no_query = '" + url + "';"
         "INSERT INTO entries SELECT * FROM t;"
         "INSERT INTO response_headers SELECT name, value, " + n +
         " FROM response_headers WHERE entry_id = 11;";
}

// What reading every entry gives: bodies read whole and matching the
// manifest (or `extra`, by URL), and bodies read whole that do not (never
// acceptable).
struct Reading {
  std::size_t listed = 0;
  int whole = 0;
  int wrong = 0;
};
Reading readEverything(Container& c, const std::map<std::string, std::string>& extra = {}) {
  Reading r;
  const auto entries = c.enumerate();
  r.listed = entries.size();
  for (const auto& e : entries) {
    if (e.localPath.empty() || !test::retrieved(c, e)) continue;
    const auto bytes = test::copiedBody(c, e);
    if (!bytes) continue;
    std::string expected = extra.count(e.url) ? extra.at(e.url) : "";
    for (const Row& m : manifest())
      if (m.url == e.url) expected = m.sha256;
    if (sha256Hex(*bytes) == expected) ++r.whole;
    else ++r.wrong;
  }
  return r;
}

// TMPDIR pointed at a folder of the test's own while it lives.
struct PrivateTemp {
  QTemporaryDir dir;
  std::string was;
  PrivateTemp() {
    if (const char* t = std::getenv("TMPDIR")) was = t;
    ::setenv("TMPDIR", dir.path().toUtf8().constData(), 1);
  }
  ~PrivateTemp() {
    if (was.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", was.c_str(), 1);
  }
  bool empty() const { return fs::is_empty(dir.path().toStdString()); }
};

// --- The fixture as Firefox left it -------------------------------------

TEST(FirefoxDomCacheContainerTest, ListsEveryLiveEntryAndRecoversEveryWholeBody) {
  const std::string storage = kSet + "/storage";
  auto c = FirefoxDomCacheContainer::open(storage);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->folder(), storage);
  EXPECT_STREQ(c->storeName(), "Firefox DOM cache");
  const auto entries = c->enumerate();
  const auto urls = byUrl(entries);
  EXPECT_EQ(entries.size(), 20u);

  int recovered = 0;
  for (const Row& r : manifest()) {
    SCOPED_TRACE(r.url);
    if (r.inCache == "deleted") {
      EXPECT_FALSE(urls.count(r.url));
      continue;
    }
    ASSERT_TRUE(urls.count(r.url));
    const ContainerEntry& e = urls.at(r.url);
    EXPECT_EQ(e.partition, kOrigin + " " + r.cacheName);
    EXPECT_EQ(e.keyPath, storage + "/default/" + kOriginFolder + "/cache/caches.sqlite");
    EXPECT_EQ(e.headers.rfind("HTTP/1.1 " + std::to_string(r.status), 0), 0u) << e.headers;
    EXPECT_GT(e.lastSync, 0u);
    // Stored decoded, the head still naming the coding it came in.
    if (r.encoding != "-") {
      EXPECT_NE(e.headers.find("Content-Encoding: " + r.encoding + "\r\n"), std::string::npos);
    }
    EXPECT_EQ(e.size, r.size);
    if (r.status != 200) {
      EXPECT_EQ(e.localPath, "");
      EXPECT_EQ(e.noCopy, NoCopy::kErrorAnswer);
      Status error;
      EXPECT_FALSE(test::retrieved(*c, e, &error));
      EXPECT_EQ(error.kind(), Kind::kNotFound);
      continue;
    }
    EXPECT_EQ(e.noCopy, NoCopy::kNone);
    EXPECT_EQ(e.localPath.rfind(storage + "/", 0), 0u) << e.localPath;
    Status error;
    EXPECT_TRUE(test::retrieved(*c, e, &error)) << error;
    const auto bytes = test::copiedBody(*c, e);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(sha256Hex(*bytes), r.sha256);
    ++recovered;
  }
  EXPECT_EQ(recovered, 19);

  // Names as a copy is saved under: the decoded body's type.
  const std::map<std::string, std::string> names = {
      {kApp, "index[1].html"},
      {kApp + "api/beds.json?season=spring", "beds[1].json"},
      {kApp + "static/img/beds.jpg", "beds[1].jpg"},
      {kApp + "r/weekly", "weekly[1].png"},
      {kApp + "sw.js", "sw[1].js"},
      {"http://pics.orchardlane.example/gallery/tulips.png", "tulips[1].png"},
  };
  for (const auto& [url, name] : names) EXPECT_EQ(urls.at(url).localPath, storage + "/" + name);
}

TEST(FirefoxDomCacheContainerTest, OpensACacheFolderOrAProfilesStorageFolder) {
  const std::string cache = kSet + "/storage/default/" + kOriginFolder + "/cache";
  auto c = FirefoxDomCacheContainer::open(cache + "/");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->folder(), cache);
  const auto entries = byUrl(c->enumerate());
  EXPECT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.at(kApp + "sw.js").partition,
            kOrigin + " chrome:{6837da2a-8de2-44b3-8005-dd1b0bc17098}");
  EXPECT_EQ(entries.at(kApp + "r/weekly").partition, kOrigin + " fernleaf-images-\xc3\xbc");

  for (const std::string& folder : {kSet + "/storage", cache}) {
    auto any = openContainer(folder);
    ASSERT_TRUE(any) << folder;
    EXPECT_STREQ(any->storeName(), "Firefox DOM cache");
  }

  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  fs::create_directories(root + "/storage/default/https+++a.example/idb");
  fs::create_directories(root + "/storage/default/https+++b.example/cache/morgue");
  for (const std::string& folder :
       {root + "/storage", root + "/storage/default/https+++b.example/cache",
        kSet + "/storage/default/" + kOriginFolder, kSet, root + "/none"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(FirefoxDomCacheContainer::open(folder));
  }

  // Firefox keeps the storage folder in the profile, beside the settings.
  const std::vector<std::pair<std::string, std::string>> places = {
      {"/home/u/.mozilla/firefox/abc.default-release/storage", "abc.default-release"},
      {"/home/u/.var/app/org.mozilla.firefox/.mozilla/firefox/x.default/storage/default/"
       "http+++a.example/cache",
       "x.default"},
  };
  for (const auto& [folder, profile] : places) {
    SCOPED_TRACE(folder);
    const CacheSource source = describeCacheFolder(folder, "Firefox DOM cache");
    EXPECT_EQ(source.application, "Firefox");
    EXPECT_EQ(source.profile, profile);
  }
}

// --- Reading writes nothing, and reads what only a -wal holds ----------

TEST(FirefoxDomCacheContainerTest, ReadingLeavesEveryFileAsItWasAndReadsTheWal) {
  const std::string walOnly = kApp + "static/only-in-wal.json";
  struct Case {
    const char* what;
    std::function<void(const StorageCopy&)> prepare;
    bool holdOpen;   // a connection keeps the database open while it is read
    std::size_t listed;
  };
  const auto crashed = [&](const StorageCopy& c) { crashAfter(c.db(), copyOfPlants(100, walOnly)); };
  const std::vector<Case> cases = {
      {"as Firefox left it", [](const StorageCopy&) {}, false, 20},
      {"an entry only in the -wal of a crash", crashed, false, 21},
      {"a -wal copied without its -shm",
       [&](const StorageCopy& c) {
         crashed(c);
         fs::remove(c.db() + "-shm");
       },
       false, 21},
      {"Firefox running", crashed, true, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageCopy copy;
    c.prepare(copy);
    sqlite3* holder = nullptr;
    if (c.holdOpen) {
      ASSERT_EQ(sqlite3_open(copy.db().c_str(), &holder), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(holder, "SELECT count(*) FROM entries", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    const auto before = snapshot(copy.storage);
    PrivateTemp temp;
    {
      auto cache = FirefoxDomCacheContainer::open(copy.storage);
      ASSERT_TRUE(cache);
      const Reading r =
          readEverything(*cache, {{walOnly, rowOf(kApp + "static/plants.json").sha256}});
      EXPECT_EQ(r.listed, c.listed);
      EXPECT_EQ(r.whole, static_cast<int>(c.listed) - 1);  // all but the 404
      EXPECT_EQ(r.wrong, 0);
    }
    EXPECT_EQ(snapshot(copy.storage), before);
    EXPECT_TRUE(temp.empty()) << "a private copy was left behind";
    sqlite3_close(holder);
  }
}

TEST(FirefoxDomCacheContainerTest, OneEntryCopiedOpensOnlyItsBodyFileOnce) {
  StorageCopy copy;
  auto cache = FirefoxDomCacheContainer::open(copy.storage);
  ASSERT_TRUE(cache);
  const ContainerEntry jpg = byUrl(cache->enumerate()).at(kApp + "static/img/beds.jpg");
  std::optional<std::string> bytes;
  const auto opened = test::filesOpenedBy(
      copy.cache,
      [&] {
        EXPECT_TRUE(test::retrieved(*cache, jpg));
        bytes = test::copiedBody(*cache, jpg);
      },
      true);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(sha256Hex(*bytes), rowOf(jpg.url).sha256);
  EXPECT_EQ(opened, std::multiset<std::string>{rowOf(jpg.url).bodyFile});
}

// --- Changes after an enumeration -----------------------------------------

TEST(FirefoxDomCacheContainerTest, ChangesAfterAnEnumerationAreSeen) {
  StorageCopy copy;
  auto cache = FirefoxDomCacheContainer::open(copy.storage);
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->unchangedSinceEnumerate());
  auto entries = byUrl(cache->enumerate());
  EXPECT_TRUE(cache->unchangedSinceEnumerate());

  // A row changed by SQLite.
  exec(copy.db(), "UPDATE entries SET response_status_text = 'Okay' WHERE id = 6");
  EXPECT_FALSE(cache->unchangedSinceEnumerate());
  entries = byUrl(cache->enumerate());
  EXPECT_NE(entries.at(kApp + "static/img/beds.jpg").headers.find("200 Okay"), std::string::npos);
  EXPECT_TRUE(cache->unchangedSinceEnumerate());

  // A row written only to a -wal.
  crashAfter(copy.db(), copyOfPlants(100, kApp + "late.json"));
  EXPECT_FALSE(cache->unchangedSinceEnumerate());
  entries = byUrl(cache->enumerate());
  EXPECT_TRUE(entries.count(kApp + "late.json"));
  EXPECT_TRUE(cache->unchangedSinceEnumerate());

  // A body file replaced by another one between listing and copying.
  const ContainerEntry jpg = entries.at(kApp + "static/img/beds.jpg");
  const std::string other = readFile(copy.body(kApp + "static/img/fern.png"));
  fs::remove(copy.body(jpg.url));
  std::ofstream(copy.body(jpg.url), std::ios::binary) << other;
  Status error;
  EXPECT_EQ(test::openedBody(*cache, jpg, &error), nullptr);
  EXPECT_EQ(error.kind(), Kind::kNotFound);

  // The entry deleted by Firefox meanwhile.
  const ContainerEntry svg = entries.at(kApp + "static/img/sprout.svg");
  crashAfter(copy.db(), "DELETE FROM entries WHERE id = 9");
  EXPECT_FALSE(test::retrieved(*cache, svg, &error));
  EXPECT_EQ(error.kind(), Kind::kNotFound);
}

// --- Hostile files ----------------------------------------------------------

TEST(FirefoxDomCacheContainerTest, DamagedBodiesAndRowsAreRefusedAndTheRestServed) {
  const std::string jpg = kApp + "static/img/beds.jpg";  // entry 6, one chunk
  // Byte offsets in its body file: the stream identifier takes 10, then
  // the chunk's type and length, its checksum, its data.
  constexpr std::size_t kIdentifier = 4, kType = 10, kChecksum = 14, kPreamble = 18;
  const auto poke = [](std::size_t at, int delta) {
    return [at, delta](const StorageCopy& c, const std::string& body) {
      std::string bytes = readFile(body);
      bytes[at] = static_cast<char>(bytes[at] + delta);
      std::ofstream(body, std::ios::binary | std::ios::trunc) << bytes;
      (void)c;
    };
  };
  const auto sql = [](std::string statement) {
    return [statement](const StorageCopy& c, const std::string&) { exec(c.db(), statement); };
  };
  const auto cut = [](const StorageCopy&, const std::string& body) {
    fs::resize_file(body, fs::file_size(body) - 1);
  };
  struct Case {
    const char* what;
    std::function<void(const StorageCopy&, const std::string& body)> damage;
    std::size_t listed;
    int whole;
  };
  const std::vector<Case> cases = {
      {"a chunk checksum wrong", poke(kChecksum, 1), 20, 18},
      {"a chunk expanding beyond its declared size", poke(kPreamble, -1), 20, 18},
      {"a bad stream identifier", poke(kIdentifier, -0x20), 20, 18},
      {"a reserved chunk type", poke(kType, 2), 20, 18},
      {"a chunk cut short", cut, 20, 18},
      {"a chunk cut short, its size not recorded",
       [&](const StorageCopy& c, const std::string& body) {
         cut(c, body);
         exec(c.db(), "UPDATE entries SET response_body_disk_size = NULL WHERE id = 6");
       },
       20, 18},
      {"the body file gone", [](const StorageCopy&, const std::string& b) { fs::remove(b); }, 20,
       18},
      {"the body file a link to a copy outside",
       [](const StorageCopy& c, const std::string& b) {
         const std::string outside = c.tmp.path().toStdString() + "/outside";
         fs::copy_file(b, outside);
         fs::remove(b);
         fs::create_symlink(outside, b);
       },
       20, 18},
      {"its morgue folder a link to a copy outside",
       [](const StorageCopy& c, const std::string& b) {
         const std::string folder = fs::path(b).parent_path().string();
         const std::string outside = c.tmp.path().toStdString() + "/outside";
         fs::copy(folder, outside);
         fs::remove_all(folder);
         fs::create_directory_symlink(outside, folder);
       },
       20, 18},
      {"a body id with a path in it",
       sql("UPDATE entries SET response_body_id = '../../' || response_body_id WHERE id = 6"),
       19, 18},
      {"a body id of the right length with a path in it",
       sql("UPDATE entries SET response_body_id = '{../../../../../../../../../../etc/pw}' "
           "WHERE id = 6"),
       19, 18},
      {"a status that is no number",
       sql("UPDATE entries SET response_status = 'x' WHERE id = 6"), 19, 18},
      {"a header forging another line",
       sql("UPDATE response_headers SET value = 'nginx' || char(13, 10) || 'Content-Length: 1' "
           "WHERE entry_id = 6 AND name = 'Server'"),
       20, 19},
      {"a cache no longer named (deleted by the page)",
       sql("DELETE FROM storage WHERE cache_id = 3"), 13, 13},
      {"a database without the newer columns",
       sql("DROP TRIGGER entries_insert_trigger; DROP TRIGGER entries_update_trigger;"
           "DROP TRIGGER entries_delete_trigger;"
           "ALTER TABLE entries DROP COLUMN response_body_disk_size;"
           "ALTER TABLE entries DROP COLUMN request_url_fragment"),
       20, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageCopy copy;
    c.damage(copy, copy.body(jpg));
    auto cache = FirefoxDomCacheContainer::open(copy.storage);
    ASSERT_TRUE(cache);
    const Reading r = readEverything(*cache);
    EXPECT_EQ(r.listed, c.listed);
    EXPECT_EQ(r.whole, c.whole);
    EXPECT_EQ(r.wrong, 0);
  }
}

// --- Delete ------------------------------------------------------------------

TEST(FirefoxDomCacheContainerTest, RemoveDeletesTheEntryAsFirefoxWould) {
  StorageCopy copy;
  auto cache = FirefoxDomCacheContainer::open(copy.storage);
  ASSERT_TRUE(cache);
  const auto before = byUrl(cache->enumerate());
  const std::string db = copy.db();
  const std::int64_t usage = queryInt(db, "SELECT total_disk_usage FROM usage_info");

  const ContainerEntry jpg = before.at(kApp + "static/img/greenhouse.jpg");  // entry 16
  EXPECT_EQ(cache->remove(jpg).kind(), Kind::kOk);
  for (const char* table : {"entries WHERE id", "response_headers WHERE entry_id",
                            "response_url_list WHERE entry_id"})
    EXPECT_EQ(queryInt(db, std::string("SELECT count(*) FROM ") + table + " = 16"), 0) << table;
  EXPECT_FALSE(fs::exists(copy.body(jpg.url)));
  EXPECT_EQ(queryInt(db, "SELECT total_disk_usage FROM usage_info"), usage - 545526);
  EXPECT_FALSE(fs::exists(db + "-wal"));
  EXPECT_FALSE(fs::exists(db + "-shm"));

  // The opaque answer's padding leaves the origin's total.
  EXPECT_EQ(cache->remove(before.at("http://pics.orchardlane.example/gallery/tulips.png")).kind(),
            Kind::kOk);
  EXPECT_EQ(readFile(copy.cache + "/.padding"), std::string(8, '\0'));
  EXPECT_FALSE(fs::exists(copy.cache + "/.padding-tmp"));

  // The security info both https answers share goes with the last of them.
  const std::string cdn = "https://assets.fernleafcdn.example/npm/charting@3.9.0/dist/";
  EXPECT_EQ(cache->remove(before.at(cdn + "chart.min.js")).kind(), Kind::kOk);
  EXPECT_EQ(queryInt(db, "SELECT refcount FROM security_info"), 1);
  EXPECT_EQ(cache->remove(before.at(cdn + "locales.json")).kind(), Kind::kOk);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM security_info"), 0);

  const Reading after = readEverything(*cache);
  EXPECT_EQ(after.listed, 16u);
  EXPECT_EQ(after.whole, 15);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);

  EXPECT_EQ(cache->remove(jpg).kind(), Kind::kNotFound);
  ContainerEntry forged = before.at(kApp + "static/img/fern.png");
  forged.keyPath = copy.cache + "/../cache/caches.sqlite";
  EXPECT_EQ(cache->remove(forged).kind(), Kind::kInvalid);
  forged = before.at(kApp + "static/img/fern.png");
  forged.url = kApp + "other.png";
  EXPECT_EQ(cache->remove(forged).kind(), Kind::kNotFound);
  EXPECT_EQ(cache->enumerate().size(), 16u);
}

TEST(FirefoxDomCacheContainerTest, RemoveRefusesWhileFirefoxHasTheCacheOpen) {
  StorageCopy copy;
  crashAfter(copy.db(), "UPDATE entries SET response_status_text = 'OK' WHERE id = 6");
  auto cache = FirefoxDomCacheContainer::open(copy.storage);
  ASSERT_TRUE(cache);
  const auto entries = byUrl(cache->enumerate());
  const auto before = snapshot(copy.storage);
  EXPECT_EQ(cache->remove(entries.at(kApp + "static/img/beds.jpg")).kind(), Kind::kBusy);
  EXPECT_EQ(snapshot(copy.storage), before);
}

}  // namespace
}  // namespace tessarine::browsercache
