#include "browsercache/webkit/WebKitNetworkCacheContainer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

#include "browsercache/discovery/CacheDiscovery.h"
#include "WebKitRecordWriter.h"
#include "browsercache/webkit/WebKitRecord.h"
#include "support/ContainerCalls.h"
#include "support/FilesOpened.h"

namespace tessarine::browsercache {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::WebKitRecordWriter;
using test::writeFile;
using tessarine::test::Kind;

const std::string kSet = std::string(TESSARINE_TEST_DATA) + "/webkitgtk";
const std::string kCache = kSet + "/WebKitCache";
const std::string kVersion = kCache + "/Version 17";
const std::string kSalt("\xE1\x2E\x45\x39\x47\xDA\x52\xB4", 8);
const std::string kPartition = "D98A9AB8FCABE795705EA0EB5B2A2A78030FA148";
const std::string kResource = "Records/" + kPartition + "/Resource/";
// Fixture records: an inline body, a body apart, the two 206 pieces.
const std::string kLeaf = "FD47BACC642151BA11DFE9CF2014E5E8F967F9AB";
const std::string kLeafUrl = "http://assets.library.example/icons/leaf.svg";
const std::string kFavicon = "20C9C1816BAD8AD5D98DC19A3001E71EA83D4538";
const std::string kFaviconUrl = "http://library.example/favicon.ico";
const std::string kFaviconBlob = "D7B862825E06A24138CF6882D5CE167B1DD61738";
const std::string kVideoHead = "5F12FA356C36976E96F0EF849E7F1B994FA98BFC";    // 0-65535
const std::string kVideoMiddle = "6A449F339A4A04A82D3B9328F92B4EEA5E262374";  // 400000-499999
const std::string kVideoUrl = "http://library.example/media/building-walkthrough.webm";

struct Row {
  std::string url;
  int status = 0;
  std::string sha256;
  std::string inCache;  // yes, range, no
  std::uint64_t wireSize = 0;
  std::string wireSha256;
  std::string cacheKey;  // the record's path under WebKitCache/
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
    if (f.size() < 13) continue;
    rows.push_back({f[0], std::stoi(f[2]), f[6], f[7], f[8] == "-" ? 0 : std::stoull(f[8]), f[9],
                    f[12]});
  }
  return rows;
}

std::string sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The whole body through openBody(); nullopt when opening or a read fails.
std::optional<std::string> body(Container& c, const ContainerEntry& e) {
  const auto s = tessarine::test::openedBody(c, e);
  if (!s) return std::nullopt;
  std::string out;
  char buf[3000];  // odd size: reads straddle the checked stream's ends
  for (;;) {
    const std::int64_t n = s->read(buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// What retrieve(), openBody() and reading to the end give, as a run
// copies one entry; nullopt when any of them fails.
std::optional<std::string> copied(Container& c, const ContainerEntry& e) {
  if (!tessarine::test::retrieved(c, e)) return std::nullopt;
  return body(c, e);
}

const ContainerEntry* withUrl(const std::vector<ContainerEntry>& entries, const std::string& url) {
  for (const ContainerEntry& e : entries)
    if (e.url == url) return &e;
  return nullptr;
}

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

// A writable copy of the fixture's WebKitCache folder.
struct CacheCopy {
  QTemporaryDir tmp;
  std::string cache, version;
  CacheCopy() {
    cache = tmp.path().toStdString() + "/WebKitCache";
    version = cache + "/Version 17";
    fs::copy(kCache, cache, fs::copy_options::recursive);
    for (const auto& f : fs::recursive_directory_iterator(cache))
      fs::permissions(f.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  std::string record(const std::string& name) const { return version + "/" + kResource + name; }
};

// Every file below `dir`: its bytes and modification time.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const std::string& dir) {
  std::map<std::string, std::pair<std::string, std::int64_t>> out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(f.path().c_str(), &st);
    out[fs::relative(f.path(), dir).string()] = {
        f.is_regular_file() ? readFile(f.path().string()) : std::string(),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

std::set<std::string> filesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file()) out.insert(fs::relative(f.path(), dir).string());
  return out;
}

// The leaf icon's record as our writer makes it: the same key, response
// and body as the browser's.
WebKitRecordWriter leafWriter() {
  WebKitRecordWriter w;
  w.salt = kSalt;
  w.identifier = kLeafUrl;
  w.mimeType = "image/svg+xml";
  w.fields = {{"Content-Type", "image/svg+xml"}, {"Content-Length", "131"}};
  const std::string record = readFile(kVersion + "/" + kResource + kLeaf);
  w.body = record.substr(record.size() - 131);
  return w;
}

// --- The fixture as WebKitGTK wrote it ------------------------------------

TEST(WebKitNetworkCacheContainerTest, ServesEveryCachedResponseAsTheManifestSays) {
  auto c = WebKitNetworkCacheContainer::open(kVersion);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->folder(), kVersion);
  EXPECT_EQ(c->version(), 17u);
  EXPECT_STREQ(c->storeName(), "WebKit network cache");
  const std::vector<ContainerEntry> entries = c->enumerate();
  ASSERT_EQ(entries.size(), 26u);
  std::map<std::string, ContainerEntry> byRecord;
  for (const ContainerEntry& e : entries) byRecord[e.keyPath] = e;

  int whole = 0;
  for (const Row& r : manifest()) {
    SCOPED_TRACE(r.url + " " + r.cacheKey);
    if (r.inCache == "no") {
      EXPECT_FALSE(withUrl(entries, r.url));
      continue;
    }
    const ContainerEntry& e = byRecord.at(kCache + "/" + r.cacheKey);
    EXPECT_EQ(e.url, r.url);
    EXPECT_EQ(e.partition, "");
    EXPECT_EQ(e.entryType, kNormalCacheEntry);
    EXPECT_EQ(e.size, r.wireSize);
    EXPECT_EQ(e.headers.rfind("HTTP/1.1 " + std::to_string(r.status) + " ", 0), 0u);
    tessarine::browsercache::Status error;
    if (r.inCache == "yes" && r.status == 200) {
      ASSERT_FALSE(e.localPath.empty());
      EXPECT_EQ(fs::path(e.localPath).parent_path().string(), kVersion);
      EXPECT_EQ(e.noCopy, NoCopy::kNone);
      EXPECT_TRUE(tessarine::test::retrieved(*c, e, &error)) << error;
      const auto b = body(*c, e);
      ASSERT_TRUE(b);
      EXPECT_EQ(sha256(*b), r.sha256);
      EXPECT_EQ(sha256(*b), r.wireSha256);
      EXPECT_EQ(tessarine::test::copiedBody(*c, e), b);
      ++whole;
    } else {
      // The redirect and the two pieces of the video.
      EXPECT_TRUE(e.localPath.empty());
      EXPECT_EQ(e.noCopy, r.status == 302 ? NoCopy::kRedirect : NoCopy::kRangeOnly)
          << noCopyText(e.noCopy);
      EXPECT_FALSE(tessarine::test::retrieved(*c, e, &error));
      EXPECT_EQ(error.kind(), Kind::kNotFound);
      EXPECT_FALSE(tessarine::test::openedBody(*c, e, &error));
    }
  }
  EXPECT_EQ(whole, 23);
  // The page's SubResources record lists URLs, not responses; the order
  // is the records' file names'.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].keyPath.find("SubResources"), std::string::npos);
    if (i) {
      EXPECT_LT(entries[i - 1].keyPath, entries[i].keyPath);
    }
  }
}

TEST(WebKitNetworkCacheContainerTest, CopiesAreNamedByWhatTheStoredBodyIs) {
  auto c = WebKitNetworkCacheContainer::open(kCache);
  ASSERT_TRUE(c);
  const std::vector<ContainerEntry> entries = c->enumerate();
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Stored decoded while their headers still say gzip.
      {"http://library.example/", "index[1].html"},
      {"http://assets.library.example/css/site.css", "site[1].css"},
      {"http://assets.library.example/js/app.js?build=7272", "app[1].js"},
      {"http://library.example/api/loans", "loans[1].json"},
      // Only the type says what it is.
      {"http://assets.library.example/thumbs/7272", "7272[1].avif"},
      {"http://library.example/img/FACADE.PNG", "FACADE[1].PNG"},
      {"http://library.example/img/caf%C3%A9%20corner.jpg", "caf\xC3\xA9 corner[1].jpg"},
      {"http://library.example/a/logo.png", "logo[1].png"},
      {"http://library.example/b/logo.png", "logo[2].png"},
      // Counted in the order of the records' names: ?v=2's comes first.
      {"http://library.example/img/banner.png?v=2", "banner[1].png"},
      {"http://library.example/img/banner.png?v=1", "banner[2].png"},
  };
  for (const auto& [url, name] : cases) {
    SCOPED_TRACE(url);
    const ContainerEntry* e = withUrl(entries, url);
    ASSERT_TRUE(e);
    EXPECT_EQ(baseName(e->localPath), name);
    EXPECT_EQ(e->fileExtension, name.substr(name.rfind('.') + 1));
  }
  const ContainerEntry* css = withUrl(entries, "http://assets.library.example/css/site.css");
  ASSERT_TRUE(css);
  EXPECT_NE(css->headers.find("Content-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_EQ(css->size, 13622u);  // the decoded length, not Content-Length
  const auto cssBody = body(*c, *css);
  ASSERT_TRUE(cssBody);
  EXPECT_EQ(cssBody->substr(0, 6), ".nota{");
}

TEST(WebKitNetworkCacheContainerTest, TimesComeFromTheRecordAndItsHeaders) {
  auto c = WebKitNetworkCacheContainer::open(kVersion);
  ASSERT_TRUE(c);
  const auto entries = c->enumerate();
  const ContainerEntry* leaf = withUrl(entries, kLeafUrl);
  ASSERT_TRUE(leaf);
  constexpr std::uint64_t kTicks = 10000000ULL, kEpoch = 11644473600ULL;
  // Stored at 1797134058.10696 s after 1970.
  EXPECT_EQ(leaf->lastSync / kTicks, 1797134058ULL + kEpoch);
  EXPECT_EQ(leaf->lastSync / 10000 % 1000, 106u);
  EXPECT_GE(leaf->lastAccess, leaf->lastSync);
  // Last-Modified: Wed, 02 Oct 2024 09:00:00 GMT; max-age=31536000.
  EXPECT_EQ(leaf->lastModified, (1727859600ULL + kEpoch) * kTicks);
  EXPECT_EQ(leaf->expire, leaf->lastSync + 31536000ULL * kTicks);
}

// --- Which folders it reads ------------------------------------------------

TEST(WebKitNetworkCacheContainerTest, DiscoveryOpensTheCacheFolderAndItsVersionFolder) {
  for (const std::string& folder : {kCache, kCache + "/", kVersion, kVersion + "/"}) {
    SCOPED_TRACE(folder);
    auto c = openContainer(folder);
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->storeName(), "WebKit network cache");
    EXPECT_EQ(c->folder(), kVersion);
    EXPECT_EQ(c->enumerate().size(), 26u);
  }
  QTemporaryDir tmp;
  const std::string t = tmp.path().toStdString();
  fs::create_directories(t + "/empty");
  fs::create_directories(t + "/Version 17");  // neither salt nor records
  // The folder given may be a link; what is in it is not followed.
  fs::create_directory_symlink(kCache, t + "/linked");
  auto linked = WebKitNetworkCacheContainer::open(t + "/linked");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->enumerate().size(), 26u);
  fs::create_directories(t + "/cache");
  fs::create_directory_symlink(kVersion, t + "/cache/Version 17");
  for (const std::string& folder :
       {kSet, kVersion + "/Records", kVersion + "/Blobs", t + "/empty", t + "/Version 17",
        t + "/cache",
        t + "/missing", std::string(),
        std::string(TESSARINE_TEST_DATA) + "/chromium-simple/cache",
        std::string(TESSARINE_TEST_DATA) + "/firefox-cache2/cache2"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(WebKitNetworkCacheContainer::open(folder));
  }

  const std::vector<std::tuple<std::string, std::string, std::string>> places = {
      {"/home/u/.cache/epiphany/WebKitCache/Version 17", "GNOME Web", ""},
      {"/home/u/.var/app/org.gnome.Epiphany/cache/epiphany/WebKitCache", "GNOME Web", ""},
      {"/home/u/.cache/org.gnome.Epiphany.WebApp_1a2b/WebKitCache", "GNOME Web",
       "org.gnome.Epiphany.WebApp_1a2b"},
      {"/home/u/.cache/webkitgtk-4.1/MiniBrowser/WebKitCache/Version 17", "MiniBrowser", ""},
      {"/home/u/.cache/yelp/WebKitCache", "yelp", ""},
  };
  for (const auto& [folder, application, profile] : places) {
    SCOPED_TRACE(folder);
    const CacheSource source = describeCacheFolder(folder, "WebKit network cache");
    EXPECT_EQ(source.application, application);
    EXPECT_EQ(source.profile, profile);
    EXPECT_EQ(source.store, "WebKit network cache");
  }
}

TEST(WebKitNetworkCacheContainerTest, AVersionItDoesNotReadIsNamedAndNeverMisread) {
  for (const std::uint32_t version : {18u, 15u}) {
    SCOPED_TRACE(version);
    QTemporaryDir tmp;
    const std::string cache = tmp.path().toStdString() + "/WebKitCache";
    const std::string folder = cache + "/Version " + std::to_string(version);
    fs::create_directories(cache);
    // The records of 17 under another number: nothing of them is listed.
    fs::copy(kVersion, folder, fs::copy_options::recursive);
    const std::string name = "WebKit network cache (version " + std::to_string(version) +
                             ": not read)";
    for (const std::string& opened : {cache, folder}) {
      auto c = WebKitNetworkCacheContainer::open(opened);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->version(), version);
      EXPECT_FALSE(c->readable());
      EXPECT_EQ(c->storeName(), name);
      EXPECT_FALSE(c->unchangedSinceEnumerate());  // never enumerated
      EXPECT_TRUE(c->enumerate().empty());
      EXPECT_TRUE(c->unchangedSinceEnumerate());  // it lists nothing, whatever changes
      ContainerEntry forged;
      forged.url = kLeafUrl;
      forged.localPath = folder + "/leaf[1].svg";
      forged.keyPath = folder + "/" + kResource + kLeaf;
      EXPECT_EQ(c->retrieve(forged).kind(), Kind::kUnsupported);
      EXPECT_EQ(c->remove(forged).kind(), Kind::kUnsupported);
      EXPECT_TRUE(fs::exists(forged.keyPath));
      auto any = openContainer(opened);
      ASSERT_TRUE(any);
      EXPECT_EQ(any->storeName(), name);
    }
    // Beside a version it reads, that one is taken.
    fs::copy(kVersion, cache + "/Version 17", fs::copy_options::recursive);
    auto c = WebKitNetworkCacheContainer::open(cache);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->version(), 17u);
    EXPECT_EQ(c->enumerate().size(), 26u);
  }
}

// Version 16 wrote the same records and named their files by another
// formula; each record of the fixture is written again as 16 would have.
TEST(WebKitNetworkCacheContainerTest, ReadsAVersion16Cache) {
  QTemporaryDir tmp;
  const std::string folder = tmp.path().toStdString() + "/WebKitCache/Version 16";
  fs::create_directories(folder);
  writeFile(folder + "/salt", kSalt);
  for (const auto& f : fs::directory_iterator(kVersion + "/" + kResource)) {
    const std::string name = baseName(f.path().string());
    if (name.ends_with("-blob")) continue;
    const std::string bytes = readFile(f.path().string());
    const auto r = WebKitRecord::parse(bytes, nullptr);
    ASSERT_TRUE(r && r->response) << name;
    WebKitRecordWriter w;
    w.salt = kSalt;
    w.version = 16;
    w.partition = r->key.partition;
    w.identifier = r->key.identifier;
    w.range = r->key.range;
    w.storedAt = r->storedAt;
    w.status = r->response->status;
    w.statusText = r->response->statusText;
    w.fields = r->response->fields;
    w.mimeType = r->response->mimeType;
    w.bodyInline = r->bodyInline;
    w.body = r->bodyInline ? std::string(r->inlineBody(bytes)) : readFile(f.path().string() + "-blob");
    EXPECT_NE(w.fileName(), name);
    // The empty partition's folder: SHA-1 of the salt and one 0x00.
    EXPECT_EQ(w.partitionFolder(), test::sha1Hex(kSalt + std::string(1, '\0')));
    w.writeInto(folder);
  }
  auto c = WebKitNetworkCacheContainer::open(tmp.path().toStdString() + "/WebKitCache");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->version(), 16u);
  const auto entries = c->enumerate();
  EXPECT_EQ(entries.size(), 26u);
  int whole = 0;
  for (const Row& r : manifest()) {
    if (r.inCache != "yes" || r.status != 200) continue;
    SCOPED_TRACE(r.url);
    const ContainerEntry* e = withUrl(entries, r.url);
    ASSERT_TRUE(e);
    EXPECT_EQ(c->warningFor(*e), "");
    const auto b = copied(*c, *e);
    ASSERT_TRUE(b);
    EXPECT_EQ(sha256(*b), r.sha256);
    ++whole;
  }
  EXPECT_EQ(whole, 23);
}

TEST(WebKitNetworkCacheContainerTest, AMisplacedRecordIsServedWithAWarning) {
  struct Case {
    const char* what;
    std::string to;  // the leaf record's new place under Records/
    std::string warning;
  };
  const std::string otherPartition = std::string(40, 'A');
  const std::vector<Case> cases = {
      {"named by another hash", kPartition + "/Resource/" + std::string(40, '0'),
       "the record's file name is not its key's hash"},
      {"named by the version 16 formula", kPartition + "/Resource/" +
           test::sha1Hex(kSalt + std::string("\0Resource\0", 10) + kLeafUrl + std::string(1, '\0')),
       "the record's file name is not its key's hash"},
      {"in another partition's folder", otherPartition + "/Resource/" + kLeaf,
       "the record's partition folder is not its partition's hash"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CacheCopy copy;
    const std::string to = copy.version + "/Records/" + k.to;
    fs::create_directories(fs::path(to).parent_path());
    fs::rename(copy.record(kLeaf), to);
    auto c = WebKitNetworkCacheContainer::open(copy.cache);
    ASSERT_TRUE(c);
    const auto entries = c->enumerate();
    EXPECT_EQ(entries.size(), 26u);
    const ContainerEntry* leaf = withUrl(entries, kLeafUrl);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->keyPath, to);
    EXPECT_EQ(c->warningFor(*leaf), k.warning);
    const auto b = copied(*c, *leaf);
    ASSERT_TRUE(b);
    EXPECT_EQ(sha256(*b), "b03a26ba45848a55a63c2c052520654bb35f2c291d93b11bad7cb57b91c15e9e");
    const ContainerEntry* other = withUrl(entries, kFaviconUrl);
    ASSERT_TRUE(other);
    EXPECT_EQ(c->warningFor(*other), "");
  }
}

// --- Damaged records ---------------------------------------------------------

TEST(WebKitNetworkCacheContainerTest, SkipsADamagedRecordAndServesTheRest) {
  enum class Outcome { kSkipped, kRefused, kServed };
  using Change = std::function<void(const CacheCopy&)>;
  const auto cut = [](const std::string& name, std::size_t size) -> Change {
    return [=](const CacheCopy& c) { fs::resize_file(c.record(name), size); };
  };
  const auto flip = [](const std::string& path, std::int64_t at) -> Change {
    // `at` from the end when negative.
    return [=](const CacheCopy& c) {
      std::string bytes = readFile(c.version + "/" + path);
      const std::size_t i =
          at < 0 ? bytes.size() - static_cast<std::size_t>(-at) : static_cast<std::size_t>(at);
      bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
      writeFile(c.version + "/" + path, bytes);
    };
  };
  const auto rewritten = [](std::function<void(WebKitRecordWriter&)> change) -> Change {
    return [=](const CacheCopy& c) {
      WebKitRecordWriter w = leafWriter();
      change(w);
      ASSERT_EQ(w.fileName(), kLeaf);
      writeFile(c.record(kLeaf), w.bytes());
    };
  };
  const auto remove = [](std::vector<std::string> paths) -> Change {
    return [=](const CacheCopy& c) {
      for (const std::string& p : paths) fs::remove(c.version + "/" + p);
    };
  };
  struct Case {
    const char* what;
    std::string url;
    Change change;
    Outcome outcome;
  };
  const std::string faviconBlob = kResource + kFavicon + "-blob";
  const std::string faviconShared = "Blobs/" + kFaviconBlob;
  const std::vector<Case> cases = {
      // Our own writing of the record, sound: the knobs below spoil one thing each.
      {"written anew", kLeafUrl, rewritten([](WebKitRecordWriter&) {}), Outcome::kServed},
      {"strings in UTF-16", kLeafUrl, rewritten([](WebKitRecordWriter& w) { w.utf16 = true; }),
       Outcome::kServed},
      {"inline body hash mismatch", kLeafUrl, flip(kResource + kLeaf, -1), Outcome::kSkipped},
      {"header block byte changed", kLeafUrl, flip(kResource + kLeaf, 0xC8 + 40), Outcome::kSkipped},
      {"meta block byte changed", kLeafUrl, flip(kResource + kLeaf, 0x20), Outcome::kSkipped},
      {"empty record", kLeafUrl, cut(kLeaf, 0), Outcome::kSkipped},
      {"cut inside the meta block", kLeafUrl, cut(kLeaf, 100), Outcome::kSkipped},
      {"cut in half", kLeafUrl, cut(kLeaf, 783 / 2), Outcome::kSkipped},
      {"cut by one byte", kLeafUrl, cut(kLeaf, 782), Outcome::kSkipped},
      {"header size past the end", kLeafUrl,
       rewritten([](WebKitRecordWriter& w) { w.headerSizeDelta = std::int64_t{1} << 40; }),
       Outcome::kSkipped},
      {"body size past the end", kLeafUrl,
       rewritten([](WebKitRecordWriter& w) { w.bodySizeDelta = 1000; }), Outcome::kSkipped},
      {"version of another format", kLeafUrl,
       rewritten([](WebKitRecordWriter& w) { w.version = 18; }), Outcome::kSkipped},
      {"meta checksum wrong", kLeafUrl,
       rewritten([](WebKitRecordWriter& w) { w.wrongMetaChecksum = true; }), Outcome::kSkipped},
      {"header hash wrong", kLeafUrl,
       rewritten([](WebKitRecordWriter& w) { w.wrongHeaderHash = true; }), Outcome::kSkipped},
      {"body hash wrong", kLeafUrl,
       rewritten([](WebKitRecordWriter& w) { w.wrongBodyHash = true; }), Outcome::kSkipped},
      {"blob body hash mismatch", kFaviconUrl, flip(faviconBlob, 100), Outcome::kRefused},
      {"blob gone, its Blobs/ twin kept", kFaviconUrl, remove({faviconBlob}), Outcome::kServed},
      {"blob cut short, its Blobs/ twin whole", kFaviconUrl,
       [&](const CacheCopy& c) { fs::resize_file(c.version + "/" + faviconBlob, 10); },
       Outcome::kServed},
      {"blob and its Blobs/ twin gone", kFaviconUrl, remove({faviconBlob, faviconShared}),
       Outcome::kSkipped},
  };
  std::map<std::string, std::string> shaOf;
  for (const Row& r : manifest()) shaOf[r.url] = r.sha256;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CacheCopy copy;
    k.change(copy);
    auto c = WebKitNetworkCacheContainer::open(copy.cache);
    ASSERT_TRUE(c);
    const auto entries = c->enumerate();
    const ContainerEntry* damaged = withUrl(entries, k.url);
    if (k.outcome == Outcome::kSkipped) {
      EXPECT_FALSE(damaged);
      EXPECT_EQ(entries.size(), 25u);
    } else {
      ASSERT_TRUE(damaged);
      EXPECT_EQ(entries.size(), 26u);
      const auto b = copied(*c, *damaged);
      if (k.outcome == Outcome::kServed) {
        ASSERT_TRUE(b);
        EXPECT_EQ(sha256(*b), shaOf.at(k.url));
      } else {
        EXPECT_FALSE(b);
        EXPECT_FALSE(tessarine::test::copiedBody(*c, *damaged));
      }
    }
    // The rest is served whole.
    int whole = 0;
    for (const ContainerEntry& e : entries) {
      if (e.url == k.url || e.localPath.empty()) continue;
      const auto b = copied(*c, e);
      ASSERT_TRUE(b) << e.url;
      EXPECT_EQ(sha256(*b), shaOf.at(e.url)) << e.url;
      ++whole;
    }
    EXPECT_EQ(whole, 22);
  }
}

// Without its salt a cache is still read; only the salted hashes go
// unchecked.
TEST(WebKitNetworkCacheContainerTest, ACacheThatLostItsSaltIsStillRead) {
  CacheCopy copy;
  fs::remove(copy.version + "/salt");
  auto c = WebKitNetworkCacheContainer::open(copy.cache);
  ASSERT_TRUE(c);
  const auto entries = c->enumerate();
  ASSERT_EQ(entries.size(), 26u);
  int whole = 0;
  for (const Row& r : manifest()) {
    if (r.inCache != "yes" || r.status != 200) continue;
    const ContainerEntry* e = withUrl(entries, r.url);
    ASSERT_TRUE(e) << r.url;
    const auto b = copied(*c, *e);
    ASSERT_TRUE(b) << r.url;
    EXPECT_EQ(sha256(*b), r.sha256) << r.url;
    ++whole;
  }
  EXPECT_EQ(whole, 23);
}

// --- Range records -------------------------------------------------------------

// The fixture's two pieces of the video hold bytes of a 517431-byte file
// and cover it nowhere near; the same two bodies, stored as 206 records of
// a resource they do fill, make one copy of it.
TEST(WebKitNetworkCacheContainerTest, RangeRecordsMakeACopyOnlyWhenTogetherTheyCoverTheResource) {
  const std::string head = readFile(kVersion + "/" + kResource + kVideoHead + "-blob");
  const std::string middle = readFile(kVersion + "/" + kResource + kVideoMiddle + "-blob");
  ASSERT_EQ(head.size(), 65536u);
  ASSERT_EQ(middle.size(), 100000u);
  const std::string resource = head + middle;
  const std::uint64_t total = resource.size();
  const auto piece = [&](std::uint64_t first, std::uint64_t last) {
    WebKitRecordWriter w;
    w.salt = kSalt;
    w.identifier = kVideoUrl;
    // As media elements ask, so no key is one of the fixture's pieces'.
    w.range = "bytes=" + std::to_string(first) + "-";
    w.status = 206;
    w.statusText = "Partial Content";
    w.mimeType = "video/webm";
    w.fields = {{"Content-Type", "video/webm"},
                {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                      "/" + std::to_string(total)},
                {"Content-Length", std::to_string(last - first + 1)}};
    w.body = resource.substr(first, last - first + 1);
    w.bodyInline = false;
    return w;
  };
  struct Case {
    const char* what;
    std::vector<WebKitRecordWriter> pieces;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"pieces that meet", {piece(0, 65535), piece(65536, total - 1)}, true},
      {"pieces that overlap", {piece(0, 65535), piece(60000, total - 1), piece(1000, 2000)}, true},
      {"a byte missing", {piece(0, 65535), piece(65537, total - 1)}, false},
      {"the start missing", {piece(1, total - 1)}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CacheCopy copy;
    for (const WebKitRecordWriter& w : k.pieces) w.writeInto(copy.version);
    auto c = WebKitNetworkCacheContainer::open(copy.cache);
    ASSERT_TRUE(c);
    const auto entries = c->enumerate();
    EXPECT_EQ(entries.size(), 26u + k.pieces.size());
    int copies = 0;
    for (const ContainerEntry& e : entries) {
      if (e.url != kVideoUrl) continue;
      if (e.localPath.empty()) {
        EXPECT_EQ(e.noCopy, NoCopy::kRangeOnly);
        continue;
      }
      ++copies;
      EXPECT_EQ(e.size, total);
      EXPECT_EQ(baseName(e.localPath), "building-walkthrough[1].webm");
      const auto b = copied(*c, e);
      ASSERT_TRUE(b);
      EXPECT_TRUE(*b == resource);
      EXPECT_TRUE(tessarine::test::copiedBody(*c, e) == resource);
    }
    EXPECT_EQ(copies, k.whole ? 1 : 0);
  }
}

// A piece whose bytes are not what its record's hash says fails the copy
// of the whole, whether it was so when listed or became so after.
TEST(WebKitNetworkCacheContainerTest, ADamagedPieceFailsTheCopyOfTheWhole) {
  const std::string head = readFile(kVersion + "/" + kResource + kVideoHead + "-blob");
  const std::string middle = readFile(kVersion + "/" + kResource + kVideoMiddle + "-blob");
  const auto damage = [](const std::string& blob) {
    std::fstream out(blob, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(5000);
    out.write("XXXX", 4);  // same size, other bytes
  };
  for (const bool beforeListing : {true, false}) {
    SCOPED_TRACE(beforeListing ? "damaged before listing" : "damaged after listing");
    CacheCopy copy;
    std::vector<std::string> blobs;
    const std::vector<std::pair<std::uint64_t, std::string>> pieces = {{0, head},
                                                                       {head.size(), middle}};
    for (const auto& [first, bytes] : pieces) {
      WebKitRecordWriter w;
      w.salt = kSalt;
      w.identifier = kVideoUrl;
      w.status = 206;
      w.fields = {{"Content-Type", "video/webm"},
                  {"Content-Range", "bytes " + std::to_string(first) + "-" +
                                        std::to_string(first + bytes.size() - 1) + "/" +
                                        std::to_string(head.size() + middle.size())}};
      w.range = "bytes=" + std::to_string(first) + "-";
      w.body = bytes;
      w.bodyInline = false;
      blobs.push_back(w.writeInto(copy.version) + "-blob");
    }
    if (beforeListing) damage(blobs[1]);
    auto c = WebKitNetworkCacheContainer::open(copy.cache);
    ASSERT_TRUE(c);
    std::optional<ContainerEntry> whole;
    for (const ContainerEntry& e : c->enumerate())
      if (e.url == kVideoUrl && !e.localPath.empty()) whole = e;
    ASSERT_TRUE(whole);
    if (!beforeListing) damage(blobs[1]);
    EXPECT_FALSE(copied(*c, *whole));
    EXPECT_FALSE(tessarine::test::copiedBody(*c, *whole));
  }
}

// --- Removing ------------------------------------------------------------------

TEST(WebKitNetworkCacheContainerTest, RemoveDeletesTheRecordItsBlobAndABodyNoOtherRecordUses) {
  const std::string faviconBody = readFile(kVersion + "/Blobs/" + kFaviconBlob);
  // The favicon's body once more, for another URL.
  const auto twin = [&](const CacheCopy& c, bool linked) {
    WebKitRecordWriter w;
    w.salt = kSalt;
    w.identifier = "http://library.example/favicon-again.ico";
    w.fields = {{"Content-Type", "image/x-icon"}};
    w.body = faviconBody;
    w.bodyInline = false;
    ASSERT_EQ(w.blobName(), kFaviconBlob);
    w.writeInto(c.version, linked);
  };
  // As the browser keeps it: `-blob` and the Blobs/ file are one file.
  const auto link = [](const CacheCopy& c) {
    fs::remove(c.record(kFavicon) + "-blob");
    fs::create_hard_link(c.version + "/Blobs/" + kFaviconBlob, c.record(kFavicon) + "-blob");
  };
  struct Case {
    const char* what;
    std::string url;
    std::function<void(const CacheCopy&)> prepare;
    std::vector<std::string> gone;
  };
  const std::string leaf = kResource + kLeaf;
  const std::string favicon = kResource + kFavicon;
  const std::string shared = "Blobs/" + kFaviconBlob;
  const std::vector<Case> cases = {
      {"an inline body", kLeafUrl, [](const CacheCopy&) {}, {leaf}},
      {"a body apart", kFaviconUrl, [](const CacheCopy&) {}, {favicon, favicon + "-blob", shared}},
      {"a body apart, linked", kFaviconUrl, link, {favicon, favicon + "-blob", shared}},
      {"a body another record links", kFaviconUrl,
       [&](const CacheCopy& c) {
         link(c);
         twin(c, true);
       },
       {favicon, favicon + "-blob"}},
      {"a body another record names", kFaviconUrl, [&](const CacheCopy& c) { twin(c, false); },
       {favicon, favicon + "-blob"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CacheCopy copy;
    k.prepare(copy);
    auto c = WebKitNetworkCacheContainer::open(copy.cache);
    ASSERT_TRUE(c);
    const auto entries = c->enumerate();
    const ContainerEntry* found = withUrl(entries, k.url);
    ASSERT_TRUE(found);
    const ContainerEntry entry = *found;
    const std::set<std::string> before = filesUnder(copy.version);

    // Entries that are not this container's, or no longer what was
    // enumerated, are refused and nothing goes.
    ContainerEntry forged = entry;
    forged.keyPath = kVersion + "/" + kResource + baseName(entry.keyPath);
    EXPECT_EQ(c->remove(forged).kind(), Kind::kInvalid);
    forged.keyPath = copy.version + "/" + kResource + "../Resource/" + baseName(entry.keyPath);
    EXPECT_EQ(c->remove(forged).kind(), Kind::kInvalid);
    forged.keyPath = copy.version + "/salt";
    EXPECT_EQ(c->remove(forged).kind(), Kind::kInvalid);
    forged = entry;
    forged.url += "?other";
    EXPECT_EQ(c->remove(forged).kind(), Kind::kNotFound);
    EXPECT_EQ(filesUnder(copy.version), before);

    ASSERT_EQ(c->remove(entry).kind(), Kind::kOk);
    std::set<std::string> expected = before;
    for (const std::string& g : k.gone) EXPECT_EQ(expected.erase(g), 1u) << g;
    EXPECT_EQ(filesUnder(copy.version), expected);
    EXPECT_EQ(c->enumerate().size(), entries.size() - 1);
    EXPECT_EQ(c->remove(entry).kind(), Kind::kNotFound);
    EXPECT_FALSE(tessarine::test::retrieved(*c, entry));
  }
}

// --- Reading writes nothing, and reads each file once -----------------------------

TEST(WebKitNetworkCacheContainerTest, ReadingLeavesEveryFileAsItWas) {
  CacheCopy copy;
  const auto before = snapshot(copy.cache);
  auto c = WebKitNetworkCacheContainer::open(copy.cache);
  ASSERT_TRUE(c);
  int whole = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (const ContainerEntry& e : c->enumerate()) {
      c->warningFor(e);
      if (e.localPath.empty()) continue;
      ASSERT_TRUE(copied(*c, e)) << e.url;
      ASSERT_TRUE(tessarine::test::copiedBody(*c, e)) << e.url;
      ++whole;
    }
  EXPECT_EQ(whole, 46);
  EXPECT_EQ(snapshot(copy.cache), before);
}

TEST(WebKitNetworkCacheContainerTest, OneEntryCopiedOpensEachFileAtMostOnceOnAFirstRun) {
  CacheCopy copy;  // too fresh for anything remembered to count
  auto c = WebKitNetworkCacheContainer::open(copy.cache);
  ASSERT_TRUE(c);
  const auto entries = c->enumerate();
  for (const std::string& url : {kLeafUrl, kFaviconUrl}) {
    SCOPED_TRACE(url);
    const ContainerEntry* e = withUrl(entries, url);
    ASSERT_TRUE(e);
    std::optional<std::string> got;
    const auto opened =
        tessarine::test::filesOpenedBy(copy.version, [&] { got = copied(*c, *e); }, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), e->size);
    const std::string twice = tessarine::test::openedMoreThanOnce(opened);
    EXPECT_TRUE(twice.empty()) << "opened more than once: " << twice;
    EXPECT_EQ(opened.size(), 1u);  // the record, or the body apart alone
  }
}

void expectSameEntries(const std::vector<ContainerEntry>& got,
                       const std::vector<ContainerEntry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].url);
    EXPECT_EQ(got[i].url, want[i].url);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_EQ(got[i].lastSync, want[i].lastSync);
    EXPECT_EQ(got[i].lastAccess, want[i].lastAccess);
    EXPECT_EQ(got[i].headers, want[i].headers);
    EXPECT_EQ(got[i].localPath, want[i].localPath);
    EXPECT_EQ(got[i].fileExtension, want[i].fileExtension);
    EXPECT_EQ(got[i].noCopy, want[i].noCopy);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].keyPath, want[i].keyPath);
  }
}

TEST(WebKitNetworkCacheContainerTest, EnumeratingAnUnchangedCacheAgainReadsNoSettledRecord) {
  CacheCopy copy;
  // Until then a file may still change without its times saying so.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto c = WebKitNetworkCacheContainer::open(copy.cache);
  ASSERT_TRUE(c);
  std::vector<ContainerEntry> first, second;
  const auto openedFirst =
      tessarine::test::filesOpenedBy(copy.version, [&] { first = c->enumerate(); }, true);
  const auto openedSecond =
      tessarine::test::filesOpenedBy(copy.version, [&] { second = c->enumerate(); }, true);
  const auto records = [](const std::multiset<std::string>& opened) {
    std::multiset<std::string> out;
    for (const std::string& name : opened)
      if (name.starts_with("Records/")) out.insert(name);
    return out;
  };
  EXPECT_EQ(openedFirst.count(kResource + kLeaf), 1u);
  for (const std::string& name : openedFirst) EXPECT_EQ(name.find("SubResources"), std::string::npos);
  EXPECT_TRUE(records(openedSecond).empty()) << *records(openedSecond).begin();
  expectSameEntries(second, first);
  // Telling that nothing changed opens no file at all.
  bool unchanged = false;
  const auto openedByCheck = tessarine::test::filesOpenedBy(
      copy.version, [&] { unchanged = c->unchangedSinceEnumerate(); }, true);
  EXPECT_TRUE(unchanged);
  EXPECT_TRUE(openedByCheck.empty()) << *openedByCheck.begin();
}

TEST(WebKitNetworkCacheContainerTest, AnEnumerationStandsOnlyWhileNoFileChanged) {
  // A record cut short, as one is while written: no entry, but its file
  // counts.
  WebKitRecordWriter half;
  half.salt = kSalt;
  half.identifier = "http://library.example/half.css";
  half.fields = {{"Content-Type", "text/css"}};
  half.body = "p { margin: 0 }";
  const auto writer = [](const std::string& partition, const std::string& url) {
    WebKitRecordWriter w;
    w.salt = kSalt;
    w.partition = partition;
    w.identifier = url;
    w.fields = {{"Content-Type", "text/plain"}};
    w.body = "added";
    return w;
  };
  const std::vector<std::pair<std::string, std::function<void(const CacheCopy&)>>> changes = {
      {"record rewritten in place, times put back",
       [](const CacheCopy& copy) {
         const std::string path = copy.record(kLeaf);
         struct stat was {};
         ASSERT_EQ(::stat(path.c_str(), &was), 0);
         std::string f = readFile(path);
         f[f.size() / 2] ^= 1;
         std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out.write(f.data(), static_cast<std::streamsize>(f.size()));
         out.close();
         const timespec times[2] = {was.st_atim, was.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"record removed", [](const CacheCopy& copy) { fs::remove(copy.record(kLeaf)); }},
      {"record added in the partition",
       [&](const CacheCopy& copy) {
         writer("", "http://library.example/added.txt").writeInto(copy.version);
       }},
      {"record added in a new partition folder",
       [&](const CacheCopy& copy) {
         const WebKitRecordWriter w = writer("http://other.example", "http://other.example/a.txt");
         ASSERT_FALSE(fs::exists(copy.version + "/Records/" + w.partitionFolder()));
         w.writeInto(copy.version);
       }},
      {"blob replaced by one of the same size",
       [](const CacheCopy& copy) {
         const std::string blob = copy.record(kFavicon) + "-blob";
         writeFile(copy.version + "/replacement", std::string(fs::file_size(blob), 'x'));
         fs::rename(copy.version + "/replacement", blob);
       }},
      {"salt rewritten",
       [](const CacheCopy& copy) { writeFile(copy.version + "/salt", "12345678"); }},
      {"record cut short completed in place",
       [&](const CacheCopy& copy) {
         const std::string bytes = half.bytes();
         std::fstream out(copy.record(half.fileName()),
                          std::ios::binary | std::ios::in | std::ios::out);
         out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
       }},
  };
  std::vector<std::unique_ptr<CacheCopy>> copies;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    copies.push_back(std::make_unique<CacheCopy>());
    writeFile(copies.back()->record(half.fileName()), half.bytes().substr(0, 200));
  }
  // Until then a file may still change without its times saying so.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i].first);
    auto c = WebKitNetworkCacheContainer::open(copies[i]->cache);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->unchangedSinceEnumerate());  // never enumerated
    const auto before = c->enumerate();
    EXPECT_EQ(before.size(), 26u);
    EXPECT_TRUE(c->unchangedSinceEnumerate());
    changes[i].second(*copies[i]);
    EXPECT_FALSE(c->unchangedSinceEnumerate());
    c->enumerate();
    // Read again while the change is fresh: it may change once more
    // without a new identity, so the pass does not stand.
    EXPECT_FALSE(c->unchangedSinceEnumerate());
  }
}

TEST(WebKitNetworkCacheContainerTest, ARecordWhoseBodyIsGoneKeepsAnyPassFromStanding) {
  CacheCopy copy;
  fs::remove(copy.record(kFavicon) + "-blob");
  fs::remove(copy.version + "/Blobs/" + kFaviconBlob);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto c = WebKitNetworkCacheContainer::open(copy.cache);
  ASSERT_TRUE(c);
  EXPECT_FALSE(withUrl(c->enumerate(), kFaviconUrl));
  // Its body may come back in place under either name.
  EXPECT_FALSE(c->unchangedSinceEnumerate());
}

TEST(WebKitNetworkCacheContainerTest, AFileChangedBetweenEnumerationAndCopyIsStillDetected) {
  struct Case {
    const char* what;
    std::string url;
    std::function<void(const CacheCopy&)> change;
    bool same;  // the copy is still the body enumerated; else it fails
  };
  const auto inPlace = [](const std::string& path, std::int64_t fromEnd) {
    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(was.st_size - fromEnd));
    out.write("zz", 2);
    out.close();
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const std::vector<Case> cases = {
      {"inline body rewritten in place, times put back", kLeafUrl,
       [&](const CacheCopy& c) { inPlace(c.record(kLeaf), 10); }, false},
      {"blob rewritten in place, times put back", kFaviconUrl,
       [&](const CacheCopy& c) { inPlace(c.record(kFavicon) + "-blob", 100); }, false},
      {"record replaced by another answer for the URL", kLeafUrl,
       [](const CacheCopy& c) {
         WebKitRecordWriter w = leafWriter();
         w.body = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
         w.fields = {{"Content-Type", "image/svg+xml"}};
         writeFile(c.version + "/replacement", w.bytes());
         fs::rename(c.version + "/replacement", c.record(kLeaf));
       },
       false},
      {"record deleted", kLeafUrl, [](const CacheCopy& c) { fs::remove(c.record(kLeaf)); },
       false},
      {"record used again by the browser", kLeafUrl,
       [](const CacheCopy& c) {
         ASSERT_EQ(::utimensat(AT_FDCWD, c.record(kLeaf).c_str(), nullptr, 0), 0);
       },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CacheCopy copy;
    auto c = WebKitNetworkCacheContainer::open(copy.cache);
    ASSERT_TRUE(c);
    const auto entries = c->enumerate();
    const ContainerEntry* e = withUrl(entries, k.url);
    ASSERT_TRUE(e);
    const auto was = copied(*c, *e);
    ASSERT_TRUE(was);
    k.change(copy);
    EXPECT_EQ(copied(*c, *e), k.same ? was : std::nullopt);
    EXPECT_EQ(tessarine::test::copiedBody(*c, *e), k.same ? was : std::nullopt);
  }
}

}  // namespace
}  // namespace tessarine::browsercache
