#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>

#include "ProtobufBytes.h"
#include "browsercache/body/Crc32.h"
#include "browsercache/chromium/cachestorage/ChromiumCacheStorageContainer.h"
#include "browsercache/discovery/CacheDiscovery.h"
#include "support/ContainerCalls.h"
#include "support/FilesOpened.h"

namespace tu = tessarine::browsercache;
namespace fs = std::filesystem;
namespace pb = tessarine::test::protobuf;
using tessarine::test::Kind;
using namespace std::string_literals;

namespace {

const std::string kData = TESSARINE_TEST_DATA "/chromium-cachestorage";
const std::string kOriginName = "7f22726bad8b1dc9884d6e53f9a9f1be52ec4052";
const std::string kStaticName = "3cc8cb2a-b974-4520-878b-237c98db9c13";
const std::string kRuntimeName = "ec713c33-3262-40b5-9006-43cb889e52ad";
const std::string kApp = "http://pwa.lantern.example/";
const std::string kStaticPartition = kApp + " lantern-static-v3";
const std::string kRuntimePartition = kApp + " lantern-runtime-caf\xc3\xa9";
const std::string kOpaqueUrl = "http://img.tidepool.example/promo/spring.png";
const std::string kNoteUrl = kApp + "local/draft-note.json";
const std::string kNoteFile = "435b3f90845eb55f_0";  // in the runtime cache
const std::string kAppJsUrl = kApp + "js/app.js";
const std::string kAppJsFile = "c596e8d19c7b3564";  // in the static cache, with a `_1`

struct Row {
  std::string url;
  int status = 0;
  std::string contentEncoding;
  std::uint64_t size = 0;
  std::string sha256;
  std::string inCache;
  std::string cacheName;
  std::string responseType;
  std::string cacheKey;
};

std::vector<Row> manifest() {
  std::ifstream in(kData + "/manifest.tsv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    if (f.size() < 15) continue;
    rows.push_back({f[0], std::stoi(f[2]), f[4], std::stoull(f[5]), f[6], f[7], f[12], f[13],
                    f[14]});
  }
  return rows;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

struct Body {
  bool ok = false;
  std::string bytes;
  tu::Status error;
};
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

std::map<std::string, tu::ContainerEntry> byUrl(const std::vector<tu::ContainerEntry>& entries) {
  std::map<std::string, tu::ContainerEntry> m;
  for (const auto& e : entries) m[e.url] = e;
  return m;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Every file under `dir` with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const std::string& dir) {
  std::map<std::string, std::pair<std::string, std::int64_t>> out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(f.path().c_str(), &st);
    out[fs::relative(f.path(), dir).string()] = {
        f.is_regular_file() ? readFile(f.path().string()) : std::string(),
        st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

// A private copy of the fixture's `Service Worker` folder in a profile.
struct StorageCopy {
  QTemporaryDir tmp;
  std::string worker, storage, origin;
  StorageCopy() {
    worker = tmp.path().toStdString() + "/Default/Service Worker";
    fs::create_directories(worker);
    fs::copy(kData + "/Service Worker", worker, fs::copy_options::recursive);
    storage = worker + "/CacheStorage";
    origin = storage + "/" + kOriginName;
  }
  std::string staticCache() const { return origin + "/" + kStaticName; }
  std::string runtimeCache() const { return origin + "/" + kRuntimeName; }
};

// Where stream 0 of a `_0` file lies: its offset and size.
std::pair<std::size_t, std::size_t> stream0Span(const std::string& f) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(f[at + i]);
    return v;
  };
  const std::size_t record = f.size() - 24;
  const std::size_t size = u32(record + 16);
  const std::size_t end = record - ((u32(record + 8) & 2) ? 32 : 0);
  return {end - size, size};
}
void putU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void fixStream0Crc(std::string& f) {
  const auto [at, size] = stream0Span(f);
  putU32(f, f.size() - 24 + 12, tu::crc32Of(f.data() + at, size));
}

// Waits until files written now count as settled.
void letFilesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// --- The fixture as Chromium 156 wrote it --------------------------------

TEST(ChromiumCacheStorageContainerTest, ListsEveryLiveEntryAndRecoversEveryStoredBody) {
  const std::string storage = kData + "/Service Worker/CacheStorage";
  auto c = tu::ChromiumCacheStorageContainer::open(storage);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->folder(), storage);
  EXPECT_STREQ(c->storeName(), "Chromium Cache Storage");
  const auto entries = c->enumerate();
  const auto urls = byUrl(entries);

  std::set<std::string> live, listed;
  for (const Row& r : manifest())
    if (r.inCache == "yes") live.insert(r.url);
  for (const auto& e : entries) listed.insert(e.url);
  EXPECT_EQ(listed, live);
  EXPECT_EQ(entries.size(), 19u);
  EXPECT_FALSE(urls.count(kApp + "img/old-promo.png"));  // deleted by the worker

  int recovered = 0;
  for (const Row& r : manifest()) {
    if (r.inCache != "yes") continue;
    SCOPED_TRACE(r.url);
    const tu::ContainerEntry& e = urls.at(r.url);
    EXPECT_EQ(e.partition, kApp + " " + r.cacheName);
    EXPECT_EQ(e.keyPath, storage + "/" + r.cacheKey + "_0");
    EXPECT_EQ(e.size, r.size);  // as stored: decoded
    EXPECT_EQ(e.headers.rfind("HTTP/1.1 " + std::to_string(r.status), 0), 0u) << e.headers;
    if (r.contentEncoding != "-") {
      // The stored header still names the coding the body no longer has.
      EXPECT_NE(e.headers.find("\r\nContent-Encoding: " + r.contentEncoding + "\r\n"),
                std::string::npos);
    }
    EXPECT_GT(e.lastSync, 0u);
    EXPECT_GT(e.lastAccess, 0u);
    EXPECT_EQ(e.expire, 0u);
    tu::Status error;
    if (r.status == 200) {
      const std::string cacheDir = storage + "/" + r.cacheKey.substr(0, r.cacheKey.rfind('/'));
      EXPECT_EQ(e.localPath.rfind(cacheDir + "/", 0), 0u) << e.localPath;
      EXPECT_EQ(e.noCopy, tu::NoCopy::kNone);
      EXPECT_TRUE(tessarine::test::retrieved(*c, e, &error)) << error;
      const Body b = readBody(*c, e);
      ASSERT_TRUE(b.ok) << b.error;
      EXPECT_EQ(sha256Hex(b.bytes), r.sha256);
      EXPECT_EQ(tessarine::test::copiedBody(*c, e), b.bytes);  // as a run copies it
      ++recovered;
    } else {
      EXPECT_EQ(e.localPath, "");
      EXPECT_EQ(e.noCopy, tu::NoCopy::kErrorAnswer) << tu::noCopyText(e.noCopy);
      EXPECT_FALSE(tessarine::test::retrieved(*c, e, &error));
      EXPECT_EQ(error.kind(), Kind::kNotFound);
      EXPECT_EQ(tessarine::test::openedBody(*c, e, &error), nullptr);
      EXPECT_EQ(error.kind(), Kind::kNotFound);
    }
  }
  EXPECT_EQ(recovered, 18);
  // The opaque answer is kept whole, and served like any other.
  EXPECT_NE(urls.at(kOpaqueUrl).localPath, "");
  EXPECT_EQ(urls.at(kOpaqueUrl).size, 5805u);

  // The caches in their index's order, each in file-name order.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].partition == entries[i - 1].partition) {
      EXPECT_LT(entries[i - 1].keyPath, entries[i].keyPath);
    } else {
      EXPECT_EQ(entries[i - 1].partition, kStaticPartition);
      EXPECT_EQ(entries[i].partition, kRuntimePartition);
    }
  }
}

TEST(ChromiumCacheStorageContainerTest, LocalCopiesAreNamedForWhatIsStoredNotForTheCoding) {
  auto c = tu::ChromiumCacheStorageContainer::open(kData + "/Service Worker");
  ASSERT_TRUE(c);
  const auto urls = byUrl(c->enumerate());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kApp, "index[1].html"},                                              // gzip
      {kApp + "api/feed.json?page=1", "feed[1].json"},                      // gzip
      {"https://cdn.lanternworks.example/lib/vendor-4.2.1.min.js", "vendor-4.2.1.min[1].js"},  // br
      {"https://cdn.lanternworks.example/data/tiles.json", "tiles[1].json"},  // zstd
      {kApp + "go/latest", "latest[1].png"},
      {kNoteUrl, "draft-note[1].json"},
      {kOpaqueUrl, "spring[1].png"},
  };
  for (const auto& [url, name] : cases) {
    SCOPED_TRACE(url);
    const tu::ContainerEntry& e = urls.at(url);
    EXPECT_EQ(baseName(e.localPath), name);
    EXPECT_EQ(e.fileExtension, name.substr(name.rfind('.') + 1));
  }
  std::set<std::string> names;
  for (const auto& [url, e] : urls)
    if (!e.localPath.empty()) {
      EXPECT_TRUE(names.insert(e.localPath).second) << url;
    }
}

// --- Which folders hold a Cache Storage ----------------------------------

TEST(ChromiumCacheStorageContainerTest, OpensOnTheStorageAnOriginABucketAndTheWorkerFolder) {
  StorageCopy copy;
  // A storage bucket keeps the origin's layout in its own CacheStorage.
  const std::string bucket = copy.tmp.path().toStdString() + "/Default/WebStorage/3/CacheStorage";
  fs::create_directories(bucket);
  fs::copy(copy.origin, bucket, fs::copy_options::recursive);
  const std::string fresh = copy.tmp.path().toStdString() + "/Fresh/Service Worker/CacheStorage";
  fs::create_directories(fresh);

  struct Case {
    std::string opened, folder;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {copy.storage, copy.storage, 19},
      {copy.storage + "//", copy.storage, 19},
      {copy.worker, copy.storage, 19},
      {copy.origin, copy.origin, 19},
      {bucket, bucket, 19},
      {fs::path(bucket).parent_path().string(), bucket, 19},
      {fresh, fresh, 0},  // a profile whose workers kept nothing yet
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.opened);
    auto c = tu::ChromiumCacheStorageContainer::open(k.opened);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->folder(), k.folder);
    const auto entries = c->enumerate();
    EXPECT_EQ(entries.size(), k.entries);
    for (const auto& e : entries) {
      EXPECT_TRUE(e.partition == kStaticPartition || e.partition == kRuntimePartition)
          << e.partition;
      EXPECT_EQ(e.keyPath.find("ScriptCache"), std::string::npos);
    }
    auto any = tu::openContainer(k.opened);
    ASSERT_TRUE(any);
    EXPECT_STREQ(any->storeName(), "Chromium Cache Storage");
  }

  // A folder with a text `index.txt` is not taken for an origin.
  const std::string notes = copy.tmp.path().toStdString() + "/notes";
  fs::create_directories(notes + "/chapter");
  writeFile(notes + "/index.txt", "Chapter one\n");
  writeFile(notes + "/chapter/index.txt", "Hello\n");
  const std::vector<std::string> others = {
      copy.worker + "/ScriptCache",  // the worker's script: another simple cache
      copy.staticCache(),
      copy.staticCache() + "/index-dir",
      copy.tmp.path().toStdString(),
      copy.tmp.path().toStdString() + "/Default",
      copy.origin + "/index.txt",
      notes,
      notes + "/chapter",
      copy.tmp.path().toStdString() + "/none",
      "",
  };
  for (const std::string& folder : others) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(tu::ChromiumCacheStorageContainer::open(folder));
  }
  // Opened by itself, the script's cache lists no entry: its key is no URL.
  auto script = tu::openContainer(copy.worker + "/ScriptCache");
  ASSERT_TRUE(script);
  EXPECT_STREQ(script->storeName(), "Chromium simple cache");
  EXPECT_TRUE(script->enumerate().empty());
}

// --- Damage ------------------------------------------------------------------

TEST(ChromiumCacheStorageContainerTest, ADamagedIndexStillServesItsCachesUnderWhatItStillSays) {
  const std::string index = readFile(kData + "/Service Worker/CacheStorage/" + kOriginName + "/index.txt");
  ASSERT_EQ(index.size(), 281u);
  // The fixture's index: the static cache's message at 0, the runtime
  // cache's at 0x67, origin and storage key from 0xdb.
  const std::string originFields = index.substr(0xdb);
  struct Case {
    const char* what;
    std::string index;  // "-": removed
    std::string staticPartition, runtimePartition;  // "-": not served
  };
  const std::vector<Case> cases = {
      {"a stray byte after its end", index + "\x80", kStaticPartition, kRuntimePartition},
      {"cut inside the second cache", index.substr(0, 0x90), "lantern-static-v3", kRuntimeName},
      {"cut inside the first varint", index.substr(0, 1), kStaticName, kRuntimeName},
      {"zeroed", std::string(index.size(), '\0'), kStaticName, kRuntimeName},
      {"text", "not an index\n", kStaticName, kRuntimeName},
      {"empty", "", kStaticName, kRuntimeName},
      {"the first cache's folder a path", pb::bytes(1, pb::bytes(1, "x") + pb::bytes(2, "../x")) +
                                              index.substr(0x67),
       kApp + " " + kStaticName, kRuntimePartition},
      // Whole, without the runtime cache: a cache the worker deleted.
      {"whole, naming the static cache only", index.substr(0, 0x67) + originFields,
       kStaticPartition, "-"},
      {"removed", "-", "-", "-"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StorageCopy copy;
    const std::string path = copy.origin + "/index.txt";
    if (k.index == "-")
      fs::remove(path);
    else
      writeFile(path, k.index);
    auto c = tu::ChromiumCacheStorageContainer::open(copy.storage);
    ASSERT_TRUE(c);
    const auto urls = byUrl(c->enumerate());
    const std::string staticUrl = kApp + "img/hero.jpg", runtimeUrl = kNoteUrl;
    for (const auto& [url, partition] : {std::pair(staticUrl, k.staticPartition),
                                         std::pair(runtimeUrl, k.runtimePartition)}) {
      SCOPED_TRACE(url);
      if (partition == "-") {
        EXPECT_FALSE(urls.count(url));
        continue;
      }
      ASSERT_TRUE(urls.count(url));
      EXPECT_EQ(urls.at(url).partition, partition);
      EXPECT_TRUE(readBody(*c, urls.at(url)).ok);
    }
    const std::size_t served = (k.staticPartition != "-" ? 12u : 0u) +
                               (k.runtimePartition != "-" ? 7u : 0u);
    EXPECT_EQ(urls.size(), served);
  }
}

TEST(ChromiumCacheStorageContainerTest, ADamagedEntryIsSkippedAndTheOthersServed) {
  using Mutate = std::function<void(std::string&)>;
  // Stream 0 changed, its CRC set right: the metadata itself is damaged.
  const auto inStream0 = [](std::function<void(std::string&)> change) {
    return [change](std::string& f) {
      const auto [at, size] = stream0Span(f);
      std::string s = f.substr(at, size);
      change(s);
      f.replace(at, size, s);
      fixStream0Crc(f);
    };
  };
  // The note's stream 0: request at 0 (9 bytes), the response's tag at 11,
  // its length at 12, its status at 13, the first header's length at 23;
  // the entry time's varint ends the stream.
  const std::vector<std::pair<const char*, Mutate>> cases = {
      {"response length past its end", inStream0([](std::string& s) { s[12] = '\xff'; })},
      {"header length past the response's end", inStream0([](std::string& s) { s[23] = 0x7e; })},
      {"last varint cut short", inStream0([](std::string& s) { s.back() |= '\x80'; })},
      {"status as a fixed32", inStream0([](std::string& s) { s[13] = 0x0d; })},
      {"no status", inStream0([](std::string& s) { s[13] = 0x38; })},
      {"no response", inStream0([](std::string& s) { s[11] = 0x22; })},
      {"a group", inStream0([](std::string& s) { s[0] = 0x0b; })},
      {"stream 0 checksum wrong", [](std::string& f) { f[stream0Span(f).first + 20] ^= 1; }},
      {"bad initial magic", [](std::string& f) { f[0] ^= 1; }},
      {"bad key hash", [](std::string& f) { f[16] ^= 1; }},
      {"cut by one byte", [](std::string& f) { f.pop_back(); }},
      {"empty", [](std::string& f) { f.clear(); }},
  };
  for (const auto& [what, mutate] : cases) {
    SCOPED_TRACE(what);
    StorageCopy copy;
    const std::string path = copy.runtimeCache() + "/" + kNoteFile;
    std::string f = readFile(path);
    ASSERT_EQ(f.size(), 447u);
    ASSERT_EQ(stream0Span(f), std::make_pair(std::size_t{243}, std::size_t{148}));
    mutate(f);
    writeFile(path, f);
    auto c = tu::ChromiumCacheStorageContainer::open(copy.storage);
    ASSERT_TRUE(c);
    const auto urls = byUrl(c->enumerate());
    EXPECT_EQ(urls.size(), 18u);
    EXPECT_FALSE(urls.count(kNoteUrl));
    EXPECT_EQ(sha256Hex(readBody(*c, urls.at(kOpaqueUrl)).bytes),
              "c10f0f0ff0895857b0db75d125eecab9702862a9228e14c2a3395cc60f96fee4");
  }
}

TEST(ChromiumCacheStorageContainerTest, ABodyThatFailsItsCrcIsAReadError) {
  StorageCopy copy;
  const std::string path = copy.runtimeCache() + "/" + kNoteFile;
  std::string f = readFile(path);
  f[72 + 100] ^= 0x20;  // inside the JSON
  writeFile(path, f);
  auto c = tu::ChromiumCacheStorageContainer::open(copy.storage);
  ASSERT_TRUE(c);
  const tu::ContainerEntry note = byUrl(c->enumerate()).at(kNoteUrl);
  ASSERT_NE(note.localPath, "");
  EXPECT_FALSE(readBody(*c, note).ok);
  EXPECT_EQ(tessarine::test::copiedBody(*c, note), std::nullopt);
}

// --- Reading touches nothing, and reads each file once ---------------------

TEST(ChromiumCacheStorageContainerTest, ReadingChangesNoByteCreatesNoFileAndOpensEachFileOnce) {
  StorageCopy copy;
  const auto before = snapshot(copy.worker);
  auto c = tu::ChromiumCacheStorageContainer::open(copy.worker);
  ASSERT_TRUE(c);
  std::vector<tu::ContainerEntry> entries;
  const auto listing = tessarine::test::filesOpenedBy(
      copy.storage, [&] { entries = c->enumerate(); }, true);
  ASSERT_EQ(entries.size(), 19u);
  std::string twice = tessarine::test::openedMoreThanOnce(listing);
  EXPECT_TRUE(twice.empty()) << "opened more than once: " << twice;
  EXPECT_EQ(listing.count(kOriginName + "/index.txt"), 1u);

  // The copy of every body, as a run makes it after the listing.
  std::size_t copied = 0;
  const auto copying = tessarine::test::filesOpenedBy(
      copy.storage,
      [&] {
        for (const auto& e : entries) {
          if (e.localPath.empty()) continue;
          EXPECT_TRUE(tessarine::test::retrieved(*c, e));
          copied += readBody(*c, e).ok;
        }
      },
      true);
  EXPECT_EQ(copied, 18u);
  twice = tessarine::test::openedMoreThanOnce(copying);
  EXPECT_TRUE(twice.empty()) << "opened more than once: " << twice;
  EXPECT_EQ(copying.size(), 18u);
  EXPECT_EQ(snapshot(copy.worker), before);
}

TEST(ChromiumCacheStorageContainerTest, AnUnchangedStorageIsNotReadAgain) {
  StorageCopy copy;
  letFilesSettle();
  auto c = tu::ChromiumCacheStorageContainer::open(copy.storage);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->unchangedSinceEnumerate());  // never enumerated
  const auto first = c->enumerate();
  EXPECT_TRUE(c->unchangedSinceEnumerate());
  std::vector<tu::ContainerEntry> second;
  const auto opened =
      tessarine::test::filesOpenedBy(copy.storage, [&] { second = c->enumerate(); }, true);
  EXPECT_TRUE(opened.empty()) << *opened.begin();
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(first[i].url);
    EXPECT_EQ(second[i].url, first[i].url);
    EXPECT_EQ(second[i].partition, first[i].partition);
    EXPECT_EQ(second[i].headers, first[i].headers);
    EXPECT_EQ(second[i].localPath, first[i].localPath);
    EXPECT_EQ(second[i].keyPath, first[i].keyPath);
    EXPECT_EQ(second[i].size, first[i].size);
    EXPECT_EQ(second[i].lastAccess, first[i].lastAccess);
  }
}

TEST(ChromiumCacheStorageContainerTest, AnEnumerationStandsOnlyWhileNothingChanged) {
  // Rewrites `path` in place with one byte changed, its times put back.
  const auto rewriteInPlace = [](const std::string& path, std::size_t at) {
    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    std::string f = readFile(path);
    f[at] ^= 1;
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(f.data(), static_cast<std::streamsize>(f.size()));
    out.close();
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const std::vector<std::pair<const char*, std::function<void(const StorageCopy&)>>> changes = {
      {"entry file rewritten in place",
       [&](const StorageCopy& copy) { rewriteInPlace(copy.runtimeCache() + "/" + kNoteFile, 100); }},
      {"entry file removed",
       [](const StorageCopy& copy) { fs::remove(copy.runtimeCache() + "/" + kNoteFile); }},
      {"index rewritten in place",
       [&](const StorageCopy& copy) { rewriteInPlace(copy.origin + "/index.txt", 0x70); }},
      {"index removed", [](const StorageCopy& copy) { fs::remove(copy.origin + "/index.txt"); }},
      {"a cache folder made",
       [](const StorageCopy& copy) { fs::create_directory(copy.origin + "/new-cache"); }},
      {"an origin folder made",
       [](const StorageCopy& copy) { fs::create_directory(copy.storage + "/0000"); }},
  };
  std::vector<std::unique_ptr<StorageCopy>> copies;
  for (std::size_t i = 0; i < changes.size(); ++i) copies.push_back(std::make_unique<StorageCopy>());
  letFilesSettle();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i].first);
    auto c = tu::ChromiumCacheStorageContainer::open(copies[i]->storage);
    ASSERT_TRUE(c);
    c->enumerate();
    EXPECT_TRUE(c->unchangedSinceEnumerate());
    changes[i].second(*copies[i]);
    EXPECT_FALSE(c->unchangedSinceEnumerate());
    c->enumerate();
    // Read again while the change is fresh: it may change once more
    // without a new identity, so the pass does not stand.
    EXPECT_FALSE(c->unchangedSinceEnumerate());
  }
}

TEST(ChromiumCacheStorageContainerTest, AnEntryFileChangedBetweenListingAndCopyIsNoticed) {
  StorageCopy copy;
  letFilesSettle();
  auto c = tu::ChromiumCacheStorageContainer::open(copy.storage);
  ASSERT_TRUE(c);
  const auto urls = byUrl(c->enumerate());
  const tu::ContainerEntry note = urls.at(kNoteUrl);
  const std::string path = copy.runtimeCache() + "/" + kNoteFile;
  const std::string original = readFile(path);
  tu::Status error;

  // Replaced by an entry of the same URL and body size: the new file's
  // own body (and CRC) count.
  std::string other = original;
  for (std::size_t i = 72; i < 72 + 147; ++i) other[i] = static_cast<char>(other[i] ^ 0x5a);
  putU32(other, 219 + 12, tu::crc32Of(other.data() + 72, 147));
  writeFile(copy.runtimeCache() + "/replacement", other);
  fs::rename(copy.runtimeCache() + "/replacement", path);
  EXPECT_TRUE(tessarine::test::retrieved(*c, note, &error)) << error;
  Body body = readBody(*c, note);
  EXPECT_TRUE(body.ok) << body.error;
  EXPECT_EQ(body.bytes, other.substr(72, 147));

  // Its body changed in place, times put back: only the CRC tells.
  std::string damaged = original;
  damaged[72 + 10] ^= 1;
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  writeFile(path, damaged);
  const timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(readBody(*c, note).ok);

  // Cut short, or turned into another answer: the entry is gone.
  writeFile(path, original.substr(0, 300));
  EXPECT_FALSE(tessarine::test::retrieved(*c, note, &error));
  EXPECT_EQ(error.kind(), Kind::kNotFound);
  EXPECT_EQ(tessarine::test::openedBody(*c, note, &error), nullptr);
  EXPECT_EQ(error.kind(), Kind::kNotFound);
  fs::remove(path);
  EXPECT_EQ(tessarine::test::openedBody(*c, note, &error), nullptr);
  EXPECT_EQ(error.kind(), Kind::kNotFound);

  // An entry naming a file outside the caches listed is refused.
  tu::ContainerEntry forged = urls.at(kOpaqueUrl);
  forged.keyPath = copy.tmp.path().toStdString() + "/" + baseName(forged.keyPath);
  fs::copy_file(urls.at(kOpaqueUrl).keyPath, forged.keyPath);
  EXPECT_EQ(tessarine::test::openedBody(*c, forged, &error), nullptr);
  EXPECT_EQ(error.kind(), Kind::kInvalid);
  EXPECT_EQ(c->remove(forged).kind(), Kind::kInvalid);
  EXPECT_TRUE(fs::exists(forged.keyPath));
}

// --- Removal -----------------------------------------------------------------

TEST(ChromiumCacheStorageContainerTest, RemoveDeletesTheEntryFilesAndItsCachesRealIndexOnly) {
  StorageCopy copy;
  auto c = tu::ChromiumCacheStorageContainer::open(copy.storage);
  ASSERT_TRUE(c);
  const auto urls = byUrl(c->enumerate());
  const auto before = snapshot(copy.worker);

  const tu::ContainerEntry app = urls.at(kAppJsUrl);
  EXPECT_EQ(c->remove(app).kind(), Kind::kOk);
  auto expected = before;
  const std::string staticRel = "CacheStorage/" + kOriginName + "/" + kStaticName + "/";
  for (const std::string& gone :
       std::vector<std::string>{kAppJsFile + "_0", kAppJsFile + "_1", "index-dir/the-real-index"})
    ASSERT_EQ(expected.erase(staticRel + gone), 1u) << gone;
  auto after = snapshot(copy.worker);
  // The folders whose files went have new times; every file left is as it was.
  for (const std::string& folder :
       std::vector<std::string>{staticRel + "index-dir", staticRel.substr(0, staticRel.size() - 1)})
    after[folder] = expected[folder];
  EXPECT_EQ(after, expected);

  const auto again = byUrl(c->enumerate());
  EXPECT_EQ(again.size(), 18u);
  EXPECT_FALSE(again.count(kAppJsUrl));
  EXPECT_EQ(c->remove(app).kind(), Kind::kNotFound);
  tu::Status error;
  EXPECT_FALSE(tessarine::test::retrieved(*c, app, &error));
  EXPECT_EQ(error.kind(), Kind::kNotFound);

  // An entry of another hash in a cache listed is refused.
  tu::ContainerEntry other = urls.at(kOpaqueUrl);
  other.key ^= 1;
  EXPECT_EQ(c->remove(other).kind(), Kind::kInvalid);
  EXPECT_TRUE(fs::exists(urls.at(kOpaqueUrl).keyPath));
}

}  // namespace
