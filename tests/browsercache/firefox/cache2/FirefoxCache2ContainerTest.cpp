/*
 * Tests FirefoxCache2Container, which opens a cache2 folder or its entries/ subfolder. Its
 * enumerate() lists one ContainerEntry per sound entry file, with URL, partition, times and
 * headers, plus a localPath naming the copy when the stored body is whole. retrieve, openBody,
 * readHeaders and remove then act on entries from that listing, and bodies are checked again as
 * they are read. Fixtures come with a manifest.tsv of expected URLs and body hashes; other tests
 * build entries with FirefoxEntryWriter and damage them. The last groups count file opens with
 * filesOpenedBy to check that enumerating again reuses what was read from settled, unchanged
 * files.
 */
#include "browsercache/firefox/cache2/FirefoxCache2Container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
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

#include "browsercache/firefox/cache2/FirefoxEntryWriter.h"
#include "support/ContainerCalls.h"
#include "support/FilesOpened.h"

namespace tessarine::browsercache {
namespace {

namespace fs = std::filesystem;
using test::FirefoxEntryWriter;

// kSet holds manifest.tsv beside the cache2 folder kRoot; kPeers is a cache taken from another
// machine; kHost is the host of the fixture URLs the tests look up.
const std::string kSet = std::string(TESSARINE_TEST_DATA) + "/firefox-cache2";
const std::string kRoot = kSet + "/cache2";
const std::string kPeers = std::string(TESSARINE_TEST_DATA) + "/peers-firefox/cache2";
constexpr const char* kHost = "http://127.0.0.1:47811";

// One manifest row: url from column 0, HTTP status from column 2, the body's SHA-256 in hex from
// column 6, and inCache when column 7 is "yes".
struct ManifestRow {
  std::string url;
  int status = 0;
  std::string sha256;
  bool inCache = false;
};

// The rows of a fixture's manifest.tsv after its column names, split at
// tabs.
std::vector<std::vector<std::string>> manifestRows(const std::string& file) {
  // The first getline drops the column names. Splitting with getline loses an empty last field
  // after a final tab, so callers check the column count before they index.
  std::ifstream in(file);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string>& cols = rows.emplace_back();
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
  }
  return rows;
}

// Rows with fewer than 8 columns are skipped; std::stoi throws on a status that is not a number,
// which fails the test.
std::vector<ManifestRow> manifest() {
  std::vector<ManifestRow> rows;
  for (const auto& cols : manifestRows(kSet + "/manifest.tsv"))
    if (cols.size() >= 8) rows.push_back({cols[0], std::stoi(cols[2]), cols[6], cols[7] == "yes"});
  return rows;
}

// The whole body through openBody(); nullopt when it cannot be read.
std::optional<std::string> body(Container& c, const ContainerEntry& e) {
  // The status is filled in but not looked at here: a null stream alone gives nullopt.
  tessarine::browsercache::Status error;
  auto s = tessarine::test::openedBody(c, e, &error);
  if (!s) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    // Reads up to 64 KiB at a time. A count of 0 ends the body and a negative count means the
    // reader refused the data, so a refused body (nullopt) differs from an empty one ("").
    const std::int64_t n = s->read(buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Lower-case hex, the form the manifest's column uses.
std::string sha256(const std::string& s) {
  return QCryptographicHash::hash(QByteArray::fromStdString(s),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::string baseName(const std::string& path) {
  return fs::path(path).filename().string();
}

// Gives the relative paths of every file and folder below dir, so comparing two sets shows
// anything created or deleted.
std::set<std::string> filesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(f.path(), dir).string());
  return out;
}

// A writable copy of the fixture folder.
std::string copyOfRoot(const QTemporaryDir& tmp) {
  // The copy keeps the fixture's permissions; owner write is added to every file and folder so
  // that remove() can delete entries and the index in the copy.
  const std::string dst = tmp.path().toStdString() + "/cache2";
  fs::copy(kRoot, dst, fs::copy_options::recursive);
  for (const auto& f : fs::recursive_directory_iterator(dst))
    fs::permissions(f.path(), fs::perms::owner_write, fs::perm_options::add);
  return dst;
}

TEST(FirefoxCache2ContainerTest, ServesTheCachedUrlsAndTheirBodies) {
  auto c = FirefoxCache2Container::open(kRoot);
  ASSERT_TRUE(c);
  const std::vector<ContainerEntry> entries = c->enumerate();
  // The kRoot fixture lists exactly 27 entries.
  ASSERT_EQ(entries.size(), 27u);

  std::set<std::string> expected, expectedCopies, got, gotCopies;
  std::map<std::string, std::string> shaOf;
  for (const ManifestRow& r : manifest()) {
    // Rows not in the cache must not be listed, and only rows with status 200 are expected to have
    // a copy.
    if (!r.inCache) continue;
    expected.insert(r.url);
    if (r.status == 200) expectedCopies.insert(r.url);
    shaOf[r.url] = r.sha256;
  }
  for (const ContainerEntry& e : entries) {
    got.insert(e.url);
    EXPECT_EQ(e.entryType, kNormalCacheEntry);
    // keyPath is the entry file under entries/, while localPath lies directly in the cache folder.
    EXPECT_EQ(fs::path(e.keyPath).parent_path().string(), kRoot + "/entries");
    // No localPath means no whole body: retrieve must fail with kNotFound, and openBody must fail
    // too.
    if (e.localPath.empty()) {
      tessarine::browsercache::Status error;
      EXPECT_FALSE(tessarine::test::retrieved(*c, e, &error)) << e.url;
      EXPECT_EQ(error.kind(), tessarine::test::Kind::kNotFound);
      EXPECT_FALSE(tessarine::test::openedBody(*c, e, &error)) << e.url;
      continue;
    }
    gotCopies.insert(e.url);
    EXPECT_EQ(fs::path(e.localPath).parent_path().string(), kRoot);
    tessarine::browsercache::Status error;
    EXPECT_TRUE(tessarine::test::retrieved(*c, e, &error)) << e.url;
    const auto b = body(*c, e);
    ASSERT_TRUE(b) << e.url;
    // The body read back must hash to the manifest's value, byte for byte.
    EXPECT_EQ(sha256(*b), shaOf[e.url]) << e.url;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(gotCopies, expectedCopies);
  // This URL must never be listed.
  EXPECT_EQ(got.count(std::string(kHost) + "/private/secret.png"), 0u);
}

// Media a page played, as Firefox stored them: 206 answers whose range is
// the whole file are recovered byte for byte; a download aborted part way
// is not presented as the whole file.
TEST(FirefoxCache2ContainerTest, RecoversTheMediaAPagePlayed) {
  const std::string set = std::string(TESSARINE_TEST_DATA) + "/firefox-media";
  auto c = FirefoxCache2Container::open(set + "/cache2");
  ASSERT_TRUE(c);
  std::map<std::string, std::pair<std::string, std::string>> rows;  // url: sha256, whole_body
  std::map<std::string, std::string> keys;                            // url: cache key
  // Columns used: 0 URL, 6 SHA-256, 7 in cache (rows with "no" are skipped), 12 cache key, 14
  // whether the whole body was stored. Shorter rows are skipped.
  for (const auto& cols : manifestRows(set + "/manifest.tsv"))
    if (cols.size() >= 15 && cols[7] != "no") {
      rows[cols[0]] = {cols[6], cols[14]};
      keys[cols[0]] = cols[12];
    }
  int media = 0, partial = 0;
  for (const ContainerEntry& e : c->enumerate()) {
    ASSERT_TRUE(rows.count(e.url)) << e.url;
    // Each entry carries the partition it was cached under.
    EXPECT_EQ(e.partition + ":" + e.url, keys.at(e.url));
    const auto& [sha, whole] = rows.at(e.url);
    // A row not marked whole must have no copy and report kPartial, however much of it was stored.
    if (whole != "yes") {
      EXPECT_TRUE(e.localPath.empty()) << e.url;
      EXPECT_EQ(e.noCopy, NoCopy::kPartial) << e.url;  // the aborted download
      ++partial;
      continue;
    }
    ASSERT_FALSE(e.localPath.empty()) << e.url;
    EXPECT_EQ(e.noCopy, NoCopy::kNone) << e.url;
    const auto b = body(*c, e);
    ASSERT_TRUE(b) << e.url;
    EXPECT_EQ(sha256(*b), sha) << e.url;
    const std::string ext = fs::path(e.url).extension().string();
    // Only the URL's extension decides what counts as media here; the bodies of the other whole
    // entries are still checked.
    if (ext == ".mp4" || ext == ".webm" || ext == ".mp3" || ext == ".ogg") ++media;
  }
  // The fixture holds four whole media files and one aborted download.
  EXPECT_EQ(media, 4);
  EXPECT_EQ(partial, 1);
}

TEST(FirefoxCache2ContainerTest, ReportsWhatTheMetadataSays) {
  auto c = FirefoxCache2Container::open(kRoot);
  ASSERT_TRUE(c);
  std::map<std::string, std::vector<ContainerEntry>> byUrl;
  for (const ContainerEntry& e : c->enumerate()) byUrl[e.url].push_back(e);

  // at(0) throws if the URL was not listed, which fails the test.
  const ContainerEntry& logo = byUrl[std::string(kHost) + "/a/logo.gif"].at(0);
  EXPECT_EQ(logo.size, 254u);
  EXPECT_EQ(logo.hitRate, 2u);
  // 1796994730 s after 1970 as FILETIME.
  EXPECT_EQ(logo.lastAccess, (1796994730ULL + 11644473600ULL) * 10000000ULL);
  // Written at 1796994729 s: the time the response was stored.
  EXPECT_EQ(logo.lastSync, (1796994729ULL + 11644473600ULL) * 10000000ULL);
  // The server's Last-Modified, Tue, 14 Nov 2023 22:13:20 GMT (1700000000 s).
  EXPECT_EQ(logo.lastModified, (1700000000ULL + 11644473600ULL) * 10000000ULL);
  // expire uses the same FILETIME form as the times above.
  EXPECT_EQ(logo.expire, (1797081127ULL + 11644473600ULL) * 10000000ULL);
  // Headers come as the raw HTTP head: the status line first, CRLF line ends and a blank line at
  // the end.
  EXPECT_EQ(logo.headers.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(logo.headers.find("Content-Type: image/gif\r\n"), std::string::npos);
  EXPECT_EQ(logo.headers.substr(logo.headers.size() - 4), "\r\n\r\n");
  EXPECT_EQ(logo.fileExtension, "gif");
  // A large cache's entries are listed without their headers, read again
  // when asked.
  for (const auto& [url, copies] : byUrl)
    for (const ContainerEntry& e : copies) {
      // readHeaders must give back exactly what enumerate() put in headers, for every entry.
      std::string reread;
      EXPECT_TRUE(c->readHeaders(e, &reread).isOk()) << url;
      EXPECT_EQ(reread, e.headers) << url;
    }

  // Stored sizes: the encoded body, the script without its bytecode.
  EXPECT_EQ(byUrl[std::string(kHost) + "/styles/site.css"].at(0).size, 1217u);
  EXPECT_EQ(byUrl[std::string(kHost) + "/scripts/app.js"].at(0).size, 269u);
  // A redirect stores no body, so its size is 0 and its headers carry the Location.
  EXPECT_EQ(byUrl[std::string(kHost) + "/moved/thumb"].at(0).size, 0u);
  EXPECT_NE(byUrl[std::string(kHost) + "/moved/thumb"].at(0).headers.find("Location:"),
            std::string::npos);

  // One URL held twice (plain and anonymous): both served, named apart.
  const auto& sunsets = byUrl[std::string(kHost) + "/images/sunset.jpeg"];
  ASSERT_EQ(sunsets.size(), 2u);
  // The two entries come from two entry files; their copies are named [1] and [2] in either order,
  // and their bodies match.
  EXPECT_NE(sunsets[0].keyPath, sunsets[1].keyPath);
  EXPECT_EQ(std::set<std::string>({baseName(sunsets[0].localPath),
                                   baseName(sunsets[1].localPath)}),
            std::set<std::string>({"sunset[1].jpeg", "sunset[2].jpeg"}));
  EXPECT_EQ(body(*c, sunsets[0]), body(*c, sunsets[1]));
}

TEST(FirefoxCache2ContainerTest, NamesTheSpecialCases) {
  auto c = FirefoxCache2Container::open(kRoot);
  ASSERT_TRUE(c);
  std::map<std::string, std::set<std::string>> names;
  for (const ContainerEntry& e : c->enumerate())
    if (!e.localPath.empty()) names[e.url].insert(baseName(e.localPath));
  // Gives the single copy name for a URL, or "?" when it has none or more than one, so a missing
  // or doubled entry fails visibly.
  const auto name = [&](const char* path) {
    const auto& n = names[std::string(kHost) + path];
    return n.size() == 1 ? *n.begin() : std::string("?");
  };
  // A URL without an extension gets one from its body's first bytes, here png.
  EXPECT_EQ(name("/img/noext"), "noext[1].png");
  // The query is dropped before naming.
  EXPECT_EQ(name("/pics/photo.jpg?v=2"), "photo[1].jpg");
  // Case kept, counted case-blind: photo[1].jpg came first (file order).
  EXPECT_EQ(name("/PHOTO.JPG"), "PHOTO[2].JPG");
  // Percent escapes are decoded into the name: %20 becomes a space and %C3%A9 the two bytes C3 A9.
  EXPECT_EQ(name("/files/summer%20caf%C3%A9.jpg"), "summer caf\xC3\xA9[1].jpg");
  EXPECT_EQ(name("/styles/site.css"), "site[1].css");
  EXPECT_EQ(name("/scripts/app.js"), "app[1].js");
  EXPECT_EQ(name("/pages/about.htm"), "about[1].htm");
  EXPECT_EQ(name("/index.html"), "index[1].html");
  EXPECT_EQ(name("/big/poster.bmp"), "poster[1].bmp");
  // Two logo.gif URLs on different paths share a base name, so they get [1] and [2].
  EXPECT_EQ(std::set<std::string>({name("/a/logo.gif"), name("/b/logo.gif")}),
            std::set<std::string>({"logo[1].gif", "logo[2].gif"}));
}

TEST(FirefoxCache2ContainerTest, ReadsTheOldEntriesOfAnotherMachine) {
  auto c = FirefoxCache2Container::open(kPeers);
  ASSERT_TRUE(c);
  std::map<std::string, ContainerEntry> byUrl;
  for (const ContainerEntry& e : c->enumerate()) byUrl[e.url] = e;
  // The fifth file is no entry ("***Not a Firefox cache2 file***").
  ASSERT_EQ(byUrl.size(), 4u);

  const ContainerEntry& png = byUrl.at(
      "https://tiles.cdn.mozilla.net/images/8acf9436e1b315f5f04b9435a518bcd1aef131f8.5663.png");
  EXPECT_EQ(png.size, 5663u);
  EXPECT_NE(png.headers.find("Content-Type: image/png\r\n"), std::string::npos);
  EXPECT_EQ(baseName(png.localPath), "8acf9436e1b315f5f04b9435a518bcd1aef131f8.5663[1].png");
  // The body is read whole: 5663 bytes starting with the PNG signature.
  const auto pngBody = body(*c, png);
  ASSERT_TRUE(pngBody);
  EXPECT_EQ(pngBody->size(), 5663u);
  EXPECT_EQ(pngBody->substr(0, 8), "\x89PNG\r\n\x1a\n");

  const ContainerEntry& json = byUrl.at("https://github.com/log2timeline/plaso/issues/counts");
  EXPECT_EQ(json.size, 80u);
  // The body is gzip-encoded: the stored size, 80, is the encoded length, while the body read back
  // is the decoded JSON of 105 bytes.
  EXPECT_NE(json.headers.find("Content-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_EQ(baseName(json.localPath), "counts[1].json");
  const auto jsonBody = body(*c, json);
  ASSERT_TRUE(jsonBody);
  EXPECT_EQ(jsonBody->size(), 105u);  // the gzip trailer's length
  EXPECT_EQ(jsonBody->front(), '{');

  // Predictor records have a URL but no response.
  for (const char* url : {"https://www.mozilla.org/", "http://github.com/"}) {
    EXPECT_TRUE(byUrl.at(url).headers.empty()) << url;
    EXPECT_TRUE(byUrl.at(url).localPath.empty()) << url;
  }
}

TEST(FirefoxCache2ContainerTest, RecognisesItsFoldersOnly) {
  QTemporaryDir tmp;
  const std::string t = tmp.path().toStdString();
  fs::create_directories(t + "/empty");
  fs::create_directories(t + "/junk");
  // The name has the form of an entry, 40 hex characters, but 200 bytes of 'x' are no entry.
  test::writeFile(t + "/junk/0123456789ABCDEF0123456789ABCDEF01234567",
                  std::string(200, 'x'));
  EXPECT_TRUE(FirefoxCache2Container::open(kRoot));
  // A trailing slash is stripped, so folder() gives the cache folder itself.
  EXPECT_EQ(FirefoxCache2Container::open(kRoot + "/")->folder(), kRoot);
  // The entries/ subfolder opens too.
  EXPECT_TRUE(FirefoxCache2Container::open(kRoot + "/entries"));
  EXPECT_TRUE(FirefoxCache2Container::open(kPeers));
  EXPECT_FALSE(FirefoxCache2Container::open(t + "/empty"));
  EXPECT_FALSE(FirefoxCache2Container::open(t + "/junk"));
  EXPECT_FALSE(FirefoxCache2Container::open(t + "/missing"));
  // kSet holds a cache2 folder but is not itself a cache.
  EXPECT_FALSE(FirefoxCache2Container::open(kSet));
  // A cache of another kind is refused.
  EXPECT_FALSE(FirefoxCache2Container::open(
      std::string(TESSARINE_TEST_DATA) + "/chromium-simple/cache"));
  // As Firefox can leave a cache after a clean quit: entries/ alone, no
  // index, no index.log, no doomed/. Its entries make it a cache still.
  const std::string bare = t + "/quit/cache2";
  fs::create_directories(bare);
  fs::copy(kRoot + "/entries", bare + "/entries", fs::copy_options::recursive);
  const auto quit = FirefoxCache2Container::open(bare);
  ASSERT_TRUE(quit);
  // folder() is the cache folder even when only entries/ lies inside.
  EXPECT_EQ(quit->folder(), bare);
  // It lists as many entries as the full fixture.
  EXPECT_EQ(quit->enumerate().size(), FirefoxCache2Container::open(kRoot)->enumerate().size());
  // A folder of junk beside an entries/ of junk is none.
  fs::create_directories(t + "/junkroot/entries");
  fs::copy(t + "/junk", t + "/junkroot/entries", fs::copy_options::recursive);
  // An entries/ subfolder alone is not enough; it must hold a real entry.
  EXPECT_FALSE(FirefoxCache2Container::open(t + "/junkroot"));
}

// Entries the reader must refuse, each beside sound ones.
TEST(FirefoxCache2ContainerTest, SkipsDamagedEntriesAndServesTheRest) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString() + "/cache2";
  const std::string entries = root + "/entries";
  fs::create_directories(entries);
  // An empty index file beside entries/.
  test::writeFile(root + "/index", "");
  // Two sound entries copied from the fixture; whatever bad file lies beside them, they must be
  // the only URLs listed.
  const std::vector<std::string> good = {"9B40E33DB8CC9989BEE647C8530FB722666F8ADF",
                                         "3818A9575CDC53FF6B709B0C5556879B5CEA7F53"};
  for (const std::string& g : good)
    fs::copy_file(kRoot + "/entries/" + g, entries + "/" + g);
  const std::set<std::string> goodUrls = {std::string(kHost) + "/a/logo.gif",
                                          std::string(kHost) + "/images/banner.gif"};

  const std::string script = test::readFile(
      kRoot + "/entries/4AC08EA3D98DC9BF09677C768D775ECE15A5DA46");
  const std::string scriptName = "4AC08EA3D98DC9BF09677C768D775ECE15A5DA46";
  // Replaces the last 8 bytes of the script entry with two big-endian 32-bit words, v then d. The
  // cases treat v as the trailer version and d as the metadata offset, each changing one of the
  // values 4 and 1484 that the real file has.
  const auto withTrailer = [&](std::uint32_t v, std::uint32_t d) {
    std::string s = script.substr(0, script.size() - 8);
    for (const std::uint32_t w : {v, d})
      for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(w >> shift);
    return s;
  };
  std::string flipped = script;
  // Flipping bit 5 of the byte 40 past offset 1484 lands in the metadata, so its checksum no
  // longer matches.
  flipped[1484 + 40] ^= 0x20;  // inside the metadata

  FirefoxEntryWriter base;
  base.key = ":http://h/x.gif";
  base.elements = {{"request-method", "GET"},
                   {"response-head", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n"}};
  base.data = "GIF89a";
  // Copies base, applies one change and returns the file name and bytes from FirefoxEntryWriter;
  // base alone is a sound entry.
  const auto built = [&](auto change) {
    FirefoxEntryWriter w = base;
    change(w);
    return std::make_pair(w.fileName(), w.bytes());
  };
  // 300000 bytes span more than one chunk, so a chunk-hash list one short or one long can be
  // detected.
  const auto longBody = [](FirefoxEntryWriter& w) { w.data = std::string(300000, 'z'); };

  struct Bad {
    const char* what;
    std::pair<std::string, std::string> file;  // name, bytes
  };
  // "Offset at the end" points the metadata at the file's own size, where nothing follows;
  // "encrypted" sets the top bit of the offset word.
  const std::vector<Bad> bads = {
      {"empty file", {scriptName, ""}},
      {"10 bytes", {scriptName, script.substr(0, 10)}},
      {"40 bytes", {scriptName, script.substr(0, 40)}},
      {"cut in half", {scriptName, script.substr(0, script.size() / 2)}},
      {"last byte missing", {scriptName, script.substr(0, script.size() - 1)}},
      {"metadata offset past the end", {scriptName, withTrailer(4, 0x10000)}},
      {"metadata offset at the end", {scriptName, withTrailer(4, static_cast<std::uint32_t>(script.size()))}},
      {"metadata offset one off", {scriptName, withTrailer(4, 1483)}},
      {"largest offset", {scriptName, withTrailer(4, 0x7FFFFFFF)}},
      {"unknown trailer version", {scriptName, withTrailer(9, 1484)}},
      {"encrypted", {scriptName, withTrailer(4, 0x80000000u | 1484)}},
      {"metadata checksum wrong", {scriptName, flipped}},
      {"name is not the key's hash", {"0123456789ABCDEF0123456789ABCDEF01234567", script}},
      {"one chunk hash short", built([&](auto& w) { longBody(w); w.chunkHashDelta = -1; })},
      {"one chunk hash extra", built([&](auto& w) { longBody(w); w.chunkHashDelta = 1; })},
      {"key without terminator", built([](auto& w) { w.keySizeDelta = 1; })},
      {"key size past the end", built([](auto& w) { w.keySizeDelta = 100000; })},
      {"key size short", built([](auto& w) { w.keySizeDelta = -1; })},
      {"element list unterminated", built([](auto& w) { w.dropLastNul = true; })},
      {"element without value", built([](auto& w) { w.elements.push_back({"x", ""}); w.dropLastNul = true; })},
      {"alt-data past the body", built([](auto& w) { w.elements.push_back({"alt-data", "1;99,javascript/x"}); })},
      {"alt-data unreadable", built([](auto& w) { w.elements.push_back({"alt-data", "1;x,javascript/x"}); })},
      {"alt-data other version", built([](auto& w) { w.elements.push_back({"alt-data", "2;3,javascript/x"}); })},
      {"header version 7", built([](auto& w) { w.version = 7; w.trailerVersion = 4; })},
      {"header and trailer versions differ", built([](auto& w) { w.version = 3; w.trailerVersion = 4; })},
      {"old trailer with version 4 header", built([](auto& w) { w.version = 4; w.trailerVersion = 3; })},
      {"key without url tag", built([](auto& w) { w.key = "http://h/x.gif"; })},
      {"key with a control character", built([](auto& w) { w.key = ":http://h/a\nb.gif"; })},
      {"key with an empty url", built([](auto& w) { w.key = "a,:"; })},
  };
  // One container serves every round, so each enumerate() must notice the file just written and
  // forget the one just removed.
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  for (const Bad& b : bads) {
    const std::string path = entries + "/" + b.file.first;
    // Each bad file goes under a name of entry form beside the good ones.
    test::writeFile(path, b.file.second);
    std::set<std::string> urls;
    for (const ContainerEntry& e : c->enumerate()) urls.insert(e.url);
    EXPECT_EQ(urls, goodUrls) << b.what;
    fs::remove(path);
  }
  // Not a regular file: a folder and a link named like entries.
  fs::create_directories(entries + "/" + scriptName);
  // The link points at a sound entry file, yet it is still not listed.
  fs::create_symlink(kRoot + "/entries/" + scriptName,
                     entries + "/E2E216C03396D8780208FE63FC80296FC3D77803");
  EXPECT_EQ(c->enumerate().size(), goodUrls.size());
}

// Entries that read but have no copy, or whose body proves bad on reading.
TEST(FirefoxCache2ContainerTest, RefusesBodiesThatAreNotWhole) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString() + "/cache2";
  fs::create_directories(root + "/entries");
  test::writeFile(root + "/index", "");
  // Every body is the 6 bytes GIF89a; copy says whether the headers let that body count as the
  // whole response.
  struct Case {
    const char* what;
    std::string status;
    std::string extra;
    bool copy;
  };
  // So Content-Length 7 or an unreadable length refuses the copy, and a range counts only as bytes
  // 0-5 of a total of 6. Redirects, 404 and an unknown coding are refused, while 203 is accepted.
  const std::vector<Case> cases = {
      {"whole", "200 OK", "Content-Length: 6\r\n", true},
      {"203", "203 Non-Authoritative", "", true},
      {"cut short", "200 OK", "Content-Length: 7\r\n", false},
      {"bad length", "200 OK", "Content-Length: 6x\r\n", false},
      {"range only", "206 Partial Content", "Content-Range: bytes 0-5/100\r\n", false},
      {"whole range", "206 Partial Content", "Content-Range: bytes 0-5/6\r\nContent-Length: 6\r\n", true},
      {"range from the middle", "206 Partial Content", "Content-Range: bytes 1-5/6\r\n", false},
      {"range short of the end", "206 Partial Content", "Content-Range: bytes 0-4/6\r\n", false},
      {"whole range, body cut", "206 Partial Content", "Content-Range: bytes 0-9/10\r\n", false},
      {"range of unknown total", "206 Partial Content", "Content-Range: bytes 0-5/*\r\n", false},
      {"redirect", "301 Moved", "Location: /y\r\n", false},
      {"error page", "404 Not Found", "", false},
      {"unknown coding", "200 OK", "Content-Encoding: compress\r\n", false},
  };
  std::map<std::string, bool> expected;
  for (const Case& k : cases) {
    FirefoxEntryWriter w;
    w.key = std::string(":http://h/") + k.what + ".gif";
    w.elements = {{"response-head", "HTTP/1.1 " + k.status +
                                         "\r\nContent-Type: image/gif\r\n" + k.extra}};
    w.data = "GIF89a";
    w.writeInto(root + "/entries");
    // The key is ':' followed by the URL, so substr(1) is the url that enumerate() reports.
    expected[w.key.substr(1)] = k.copy;
  }
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  const auto list = c->enumerate();
  // Entries without a copy are still listed.
  ASSERT_EQ(list.size(), cases.size());
  for (const ContainerEntry& e : list) {
    EXPECT_EQ(!e.localPath.empty(), expected.at(e.url)) << e.url;
    tessarine::browsercache::Status error;
    EXPECT_EQ(tessarine::test::retrieved(*c, e, &error), expected.at(e.url)) << e.url;
    if (!expected.at(e.url)) {
      // Entries without a copy fail retrieve with kNotFound.
      EXPECT_EQ(error.kind(), tessarine::test::Kind::kNotFound) << e.url;
    }
  }

  // A damaged chunk and a corrupt gzip stream fail on reading, not silently.
  FirefoxEntryWriter damaged;
  damaged.key = ":http://h/damaged.bmp";
  damaged.elements = {{"response-head", "HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\n"}};
  // 300000 bytes span at least two chunks; byte 270000 lies in the second.
  damaged.data = std::string(300000, 'q');
  std::string bytes = damaged.bytes();
  bytes[270000] ^= 1;  // in the second chunk
  test::writeFile(root + "/entries/" + damaged.fileName(), bytes);
  // Past two chunks, the hashes kept for the third on are checked as well.
  FirefoxEntryWriter third = damaged;
  third.key = ":http://h/third.bmp";
  // 600000 bytes span more chunks, and byte 590000 lies past the second.
  third.data = std::string(600000, 't');
  bytes = third.bytes();
  bytes[590000] ^= 1;
  test::writeFile(root + "/entries/" + third.fileName(), bytes);
  // The same body with no damage, which shows that a long body reads whole when sound.
  FirefoxEntryWriter sound = third;
  sound.key = ":http://h/sound.bmp";
  sound.writeInto(root + "/entries");
  FirefoxEntryWriter gz;
  gz.key = ":http://h/broken.css";
  gz.elements = {{"response-head", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n"
                                   "Content-Encoding: gzip\r\n"}};
  // A gzip header followed by bytes that are not a valid stream; 18 is the literal's length with
  // its NUL bytes, which the two-argument string constructor keeps.
  gz.data = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage!", 18);
  gz.writeInto(root + "/entries");
  // These files are added after the first listing; this one lists them with a copy, so the fault
  // can show only when the body is read.
  int failed = 0;
  for (const ContainerEntry& e : c->enumerate()) {
    if (e.url == "http://h/sound.bmp") {
      EXPECT_EQ(body(*c, e), std::string(600000, 't'));
      continue;
    }
    if (e.url != "http://h/damaged.bmp" && e.url != "http://h/broken.css" &&
        e.url != "http://h/third.bmp")
      continue;
    ASSERT_FALSE(e.localPath.empty()) << e.url;
    EXPECT_FALSE(body(*c, e)) << e.url;
    ++failed;
  }
  // Exactly the three damaged bodies were listed with a copy and refused on reading.
  EXPECT_EQ(failed, 3);
}

TEST(FirefoxCache2ContainerTest, NamesFromHostileUrlsStayInTheFolder) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString() + "/cache2";
  fs::create_directories(root + "/entries");
  test::writeFile(root + "/index", "");
  // Each URL would put .., a slash, a backslash, NUL or control characters into the copy's name if
  // taken as it stands.
  const std::vector<std::string> urls = {
      "http://h/a/..", "http://h/x/..%2F..%2F..%2Fetc%2Fpasswd",
      "http://h/%2E%2E", "http://h/evil%0A%01%7F.gif", "http://h/a%00b",
      "http://h/%2F", "http://h/%5C..%5C..%5Cwin.ini"};
  for (const std::string& url : urls) {
    FirefoxEntryWriter w;
    w.key = ":" + url;
    w.elements = {{"response-head", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n"}};
    w.data = "GIF89a";
    w.writeInto(root + "/entries");
  }
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  const auto list = c->enumerate();
  ASSERT_EQ(list.size(), urls.size());
  for (const ContainerEntry& e : list) {
    ASSERT_FALSE(e.localPath.empty()) << e.url;
    // The copy lies directly in the cache folder, whatever the URL decodes to.
    EXPECT_EQ(fs::path(e.localPath).parent_path().string(), root) << e.url;
    const std::string name = baseName(e.localPath);
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    // No name starts with a dot, so no name is hidden and none is a path step.
    EXPECT_NE(name.front(), '.') << name;
    for (const char ch : name) {
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << e.url;
      EXPECT_TRUE(ch != '/' && ch != '\\' && ch != 0x7F) << e.url;
    }
  }
}

TEST(FirefoxCache2ContainerTest, RemoveDeletesTheEntryFileAndTheIndexOnly) {
  QTemporaryDir tmp;
  // Works on a copy, because remove() deletes files.
  const std::string root = copyOfRoot(tmp);
  const std::set<std::string> before = filesUnder(tmp.path().toStdString());
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  const std::string url = std::string(kHost) + "/a/logo.gif";
  ContainerEntry logo;
  for (const ContainerEntry& e : c->enumerate())
    if (e.url == url) logo = e;
  ASSERT_FALSE(logo.keyPath.empty());

  // Entries that are not this container's are refused and nothing goes.
  ContainerEntry forged = logo;
  // A keyPath under kRoot belongs to another container's folder, a path with .. under entries/
  // leads to the index, and a URL that does not match the entry file's key is refused too. Each
  // gives kNotFound and leaves every file in place.
  forged.keyPath = kRoot + "/entries/9B40E33DB8CC9989BEE647C8530FB722666F8ADF";
  EXPECT_EQ(c->remove(forged).kind(), tessarine::test::Kind::kNotFound);
  forged.keyPath = root + "/entries/../index";
  EXPECT_EQ(c->remove(forged).kind(), tessarine::test::Kind::kNotFound);
  forged = logo;
  forged.url = std::string(kHost) + "/b/logo.gif";
  EXPECT_EQ(c->remove(forged).kind(), tessarine::test::Kind::kNotFound);
  EXPECT_EQ(filesUnder(tmp.path().toStdString()), before);

  // A successful remove deletes the entry file and the index and nothing else.
  EXPECT_EQ(c->remove(logo).kind(), tessarine::test::Kind::kOk);
  std::set<std::string> expected = before;
  expected.erase("cache2/entries/9B40E33DB8CC9989BEE647C8530FB722666F8ADF");
  expected.erase("cache2/index");
  EXPECT_EQ(filesUnder(tmp.path().toStdString()), expected);
  for (const ContainerEntry& e : c->enumerate()) EXPECT_NE(e.url, url);
  // Removing the same entry again finds nothing.
  EXPECT_EQ(c->remove(logo).kind(), tessarine::test::Kind::kNotFound);
  // readHeaders clears its output on failure, so stale text is not taken for headers.
  std::string headers = "stale";
  EXPECT_EQ(c->readHeaders(logo, &headers).kind(), tessarine::test::Kind::kNotFound);
  EXPECT_EQ(headers, "");
  tessarine::browsercache::Status error;
  EXPECT_FALSE(tessarine::test::retrieved(*c, logo, &error));
  EXPECT_EQ(error.kind(), tessarine::test::Kind::kNotFound);

  // Opened on entries/ itself, the parent's index still goes.
  test::writeFile(root + "/index", "x");
  // The index was deleted by the first remove and has just been written again; this container is
  // opened on entries/ itself.
  auto bare = FirefoxCache2Container::open(root + "/entries");
  ASSERT_TRUE(bare);
  ContainerEntry banner;
  for (const ContainerEntry& e : bare->enumerate())
    if (e.url == std::string(kHost) + "/images/banner.gif") banner = e;
  EXPECT_EQ(bare->remove(banner).kind(), tessarine::test::Kind::kOk);
  EXPECT_FALSE(fs::exists(root + "/index"));
  // index.log is kept.
  EXPECT_TRUE(fs::exists(root + "/index.log"));
}

// Random damage (seeded, so repeatable) to the tail of real entries: every
// outcome is a skipped entry, a refused body or a served one, never a crash.
TEST(FirefoxCache2ContainerTest, SurvivesRandomDamage) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString() + "/cache2";
  fs::create_directories(root + "/entries");
  test::writeFile(root + "/index", "");
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  // The fixed seed makes each run damage the same bytes.
  std::mt19937 rng(20261211);
  for (const char* name : {"9B40E33DB8CC9989BEE647C8530FB722666F8ADF",
                           "4AC08EA3D98DC9BF09677C768D775ECE15A5DA46",
                           "E2E216C03396D8780208FE63FC80296FC3D77803"}) {
    const std::string original = test::readFile(kRoot + "/entries/" + name);
    const std::string path = root + "/entries/" + name;
    // Every third round cuts the file to a random length shorter than before, down to empty; the
    // other rounds overwrite one to four random bytes within its last 700.
    for (int round = 0; round < 300; ++round) {
      std::string bytes = original;
      if (round % 3 == 0) {
        bytes.resize(rng() % bytes.size());
      } else {
        // Damage near the end, where the metadata and trailer live.
        const std::size_t span = std::min<std::size_t>(bytes.size(), 700);
        for (int k = 0; k < 1 + round % 4; ++k)
          bytes[bytes.size() - 1 - rng() % span] = static_cast<char>(rng());
      }
      test::writeFile(path, bytes);
      const auto list = c->enumerate();
      // Only one entry file lies in the folder, so at most one entry can be listed.
      ASSERT_LE(list.size(), 1u);
      // The body's result is not checked: reading it only has to return.
      for (const ContainerEntry& e : list)
        if (!e.localPath.empty()) (void)body(*c, e);
    }
    fs::remove(path);
  }
}

// --- Enumerating again --------------------------------------------------

using tessarine::test::filesOpenedBy;

// Waits until files written now count as settled: a rewrite in place can
// no longer land on their timestamps.
void letFilesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// Compares field by field in listing order, so both lists must also come in the same order;
// partition and noCopy are not compared. The ASSERT on size returns before any index beyond the
// shorter list is used.
void expectSameEntries(const std::vector<ContainerEntry>& got,
                       const std::vector<ContainerEntry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].url);
    EXPECT_EQ(got[i].url, want[i].url);
    EXPECT_EQ(got[i].entryType, want[i].entryType);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_EQ(got[i].lastModified, want[i].lastModified);
    EXPECT_EQ(got[i].lastAccess, want[i].lastAccess);
    EXPECT_EQ(got[i].expire, want[i].expire);
    EXPECT_EQ(got[i].lastSync, want[i].lastSync);
    EXPECT_EQ(got[i].hitRate, want[i].hitRate);
    EXPECT_EQ(got[i].headers, want[i].headers);
    EXPECT_EQ(got[i].fileExtension, want[i].fileExtension);
    EXPECT_EQ(got[i].localPath, want[i].localPath);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].keyPath, want[i].keyPath);
  }
}

TEST(FirefoxCache2ContainerTest, EnumeratingAnUnchangedCacheAgainReadsNoSettledEntryFile) {
  QTemporaryDir tmp;
  const std::string root = copyOfRoot(tmp);
  // The files are left to age so that the first listing can remember them.
  letFilesSettle();
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  const std::string logo = "9B40E33DB8CC9989BEE647C8530FB722666F8ADF";
  std::vector<ContainerEntry> first, second;
  const auto openedFirst = filesOpenedBy(root + "/entries", [&] { first = c->enumerate(); });
  const auto openedSecond = filesOpenedBy(root + "/entries", [&] { second = c->enumerate(); });
  // The first pass opens the logo's file once; the second, on an unchanged cache, does not open
  // it.
  EXPECT_EQ(openedFirst.count(logo), 1u);
  EXPECT_EQ(openedSecond.count(logo), 0u);
  // In the check below, *openedSecond.begin() is evaluated only when the set is not empty, because
  // gtest streams the message only on failure.
  EXPECT_LT(openedSecond.size(), openedFirst.size());
  // Entries named from their sniffed first bytes are remembered too.
  EXPECT_TRUE(openedSecond.empty()) << *openedSecond.begin();
  // The remembered listing must match the one read from the files.
  expectSameEntries(second, first);
  // Bodies are still checked against the file when opened.
  for (const ContainerEntry& e : second)
    if (baseName(e.keyPath) == logo) {
      // Opening the body still reads and checks the file.
      EXPECT_TRUE(body(*c, e));
    }
}

TEST(FirefoxCache2ContainerTest, AnEntryFileNamedInLowerCaseIsListedAndReadAfreshEachTime) {
  // Firefox names its files in upper case; one named otherwise is not
  // remembered, so it is read each time and a pass never stands for it.
  QTemporaryDir tmp;
  const std::string root = copyOfRoot(tmp);
  const std::string logo = "9B40E33DB8CC9989BEE647C8530FB722666F8ADF";
  const std::string lower = "9b40e33db8cc9989bee647c8530fb722666f8adf";
  // The logo's file gets a lower-case name before the files are left to settle.
  fs::rename(root + "/entries/" + logo, root + "/entries/" + lower);
  letFilesSettle();
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  std::vector<ContainerEntry> first, second;
  filesOpenedBy(root + "/entries", [&] { first = c->enumerate(); });
  // Since one file could not be remembered, the container does not report the cache unchanged.
  EXPECT_FALSE(c->unchangedSinceEnumerate());
  const auto opened = filesOpenedBy(root + "/entries", [&] { second = c->enumerate(); });
  // The second pass opens only that file, exactly once.
  EXPECT_EQ(opened, std::multiset<std::string>{lower});
  expectSameEntries(second, first);
  bool listed = false;
  for (const ContainerEntry& e : second)
    if (baseName(e.keyPath) == lower) {
      listed = true;
      EXPECT_TRUE(body(*c, e));
    }
  EXPECT_TRUE(listed);
}

TEST(FirefoxCache2ContainerTest, EntryFilesWrittenJustBeforeAnEnumerationAreReadAgain) {
  QTemporaryDir tmp;
  // Without letFilesSettle() every copied file is too new to be remembered.
  const std::string root = copyOfRoot(tmp);
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  std::vector<ContainerEntry> first, second;
  const auto openedFirst = filesOpenedBy(root + "/entries", [&] { first = c->enumerate(); });
  const auto openedSecond = filesOpenedBy(root + "/entries", [&] { second = c->enumerate(); });
  // So the second pass opens the same files as the first, each as many times.
  EXPECT_EQ(openedSecond, openedFirst);
  expectSameEntries(second, first);
}

TEST(FirefoxCache2ContainerTest, EnumeratingAgainSeesEveryChangedEntryFile) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString() + "/cache2";
  const std::string entries = root + "/entries";
  fs::create_directories(entries);
  test::writeFile(root + "/index", "");
  auto entry = [](const std::string& name, const std::string& type,
                  const std::string& data) {
    FirefoxEntryWriter w;
    w.key = ":http://h/" + name;
    w.elements = {{"response-head", "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n"}};
    w.data = data;
    return w;
  };
  // Five entries, all settled before the container first lists them.
  for (const char* name : {"inplace.gif", "replaced.gif", "cut.gif", "removed.gif", "kept.gif"})
    entry(name, "image/gif", "GIF89a").writeInto(entries);
  letFilesSettle();
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->enumerate().size(), 5u);

  // Rewritten in place, same size, its modification time put back: only
  // the status-change time tells.
  {
    // The same key with image/png and PNG-ab instead of image/gif and GIF89a; both pairs have
    // equal lengths, so the file keeps its size, as the ASSERT below confirms.
    const FirefoxEntryWriter w = entry("inplace.gif", "image/png", "PNG-ab");
    const std::string path = entries + "/" + w.fileName();
    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    const std::string bytes = w.bytes();
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(was.st_size));
    // Opened for reading and writing, so the file is overwritten in place with no truncation and
    // no new inode.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Puts the old access and modification times back.
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // The unchanged inode shows the file was rewritten, not replaced.
    ASSERT_EQ(now.st_ino, was.st_ino);
  }
  // Replaced by another file of the same name.
  {
    const FirefoxEntryWriter w = entry("replaced.gif", "image/webp", "RIFF-new");
    // Written beside entries/ and renamed over the entry, giving a new file under the old name.
    test::writeFile(root + "/replacement", w.bytes());
    fs::rename(root + "/replacement", entries + "/" + w.fileName());
  }
  // Cut short by one byte, removed, added.
  {
    // The file name depends only on the key, so an entry with no type or data finds the same file.
    const std::string cut = entries + "/" + entry("cut.gif", "", "").fileName();
    // One byte short, the entry no longer reads and drops out of the listing.
    fs::resize_file(cut, fs::file_size(cut) - 1);
  }
  fs::remove(entries + "/" + entry("removed.gif", "", "").fileName());
  entry("added.gif", "image/gif", "GIF89a").writeInto(entries);

  const auto again = c->enumerate();
  auto fresh = FirefoxCache2Container::open(root);
  ASSERT_TRUE(fresh);
  // The second listing must equal what a fresh container reads.
  expectSameEntries(again, fresh->enumerate());
  std::map<std::string, ContainerEntry> urls;
  for (const ContainerEntry& e : again) urls[e.url] = e;
  // inplace, replaced, kept and added remain; cut and removed are gone.
  EXPECT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls.at("http://h/inplace.gif").fileExtension, "png");
  EXPECT_EQ(body(*c, urls.at("http://h/inplace.gif")), "PNG-ab");
  EXPECT_EQ(urls.at("http://h/replaced.gif").fileExtension, "webp");
  EXPECT_EQ(body(*c, urls.at("http://h/replaced.gif")), "RIFF-new");
  EXPECT_FALSE(urls.count("http://h/cut.gif"));
  EXPECT_FALSE(urls.count("http://h/removed.gif"));
  EXPECT_TRUE(urls.count("http://h/added.gif"));
  EXPECT_TRUE(urls.count("http://h/kept.gif"));
}

// --- Copying one entry ---------------------------------------------------

// What retrieve(), openBody() and reading to the end give; nullopt when
// any of them fails.
std::optional<std::string> copied(Container& c, const ContainerEntry& e) {
  tessarine::browsercache::Status error;
  // If retrieve fails, the body is never opened.
  if (!tessarine::test::retrieved(c, e, &error)) return std::nullopt;
  return body(c, e);
}

TEST(FirefoxCache2ContainerTest, OneEntryCopiedOpensEachFileAtMostOnceOnAFirstRun) {
  QTemporaryDir tmp;
  const std::string root = copyOfRoot(tmp);  // too fresh for anything remembered to count
  auto c = FirefoxCache2Container::open(root);
  ASSERT_TRUE(c);
  std::optional<ContainerEntry> logo;
  for (const ContainerEntry& e : c->enumerate())
    if (e.url == std::string(kHost) + "/a/logo.gif") logo = e;
  ASSERT_TRUE(logo);
  std::optional<std::string> got;
  // Counts the opens of entry files during one copy.
  const auto opened = filesOpenedBy(root + "/entries", [&] { got = copied(*c, *logo); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), logo->size);
  // Names any file opened more than once, or gives an empty string when none was.
  const std::string twice = tessarine::test::openedMoreThanOnce(opened);
  EXPECT_TRUE(twice.empty()) << "opened more than once: " << twice;
}

TEST(FirefoxCache2ContainerTest, AFileChangedBetweenEnumerationAndCopyIsStillDetected) {
  auto entry = [](const std::string& data) {
    FirefoxEntryWriter w;
    w.key = ":http://h/logo.gif";
    w.elements = {{"response-head", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n"}};
    w.data = data;
    return w;
  };
  const std::string before = "GIF89a-the-body-as-listed";
  std::string after = before;
  // XOR with 0x5a changes every byte but keeps the length, so the listed size still fits.
  for (char& b : after) b = static_cast<char>(b ^ 0x5a);
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> change;
    std::optional<std::string> expected;  // nullopt: the copy fails
  };
  const std::vector<Case> cases = {
      // The chunk hash no longer matches: reading fails.
      {"body bytes rewritten in place",
       [&](const std::string& root) {
         // The body comes first in the file, so writing at offset 0 replaces it without moving the
         // rest.
         std::fstream out(root + "/entries/" + entry(before).fileName(),
                          std::ios::binary | std::ios::in | std::ios::out);
         out.write(after.data(), static_cast<std::streamsize>(after.size()));  // body first
       },
       std::nullopt},
      // A sound entry of the same URL and size: its own body is read.
      {"replaced by a new entry file",
       [&](const std::string& root) {
         test::writeFile(root + "/replacement", entry(after).bytes());
         // entry(after) has the same key and therefore the same file name; the rename puts a new
         // sound file in place.
         fs::rename(root + "/replacement", root + "/entries/" + entry(after).fileName());
       },
       after},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/cache2";
    fs::create_directories(root + "/entries");
    test::writeFile(root + "/index", "");
    entry(before).writeInto(root + "/entries");
    auto c = FirefoxCache2Container::open(root);
    ASSERT_TRUE(c);
    // The listing is taken before the change, so the copy works from a stale entry.
    const auto list = c->enumerate();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].size, before.size());
    k.change(root);
    // The new file's body has the stale entry's size, so in the replaced case its own bytes are
    // served.
    EXPECT_EQ(copied(*c, list[0]), k.expected);
    // Copied as a run copies it, chunk by chunk into the output file.
    EXPECT_EQ(tessarine::test::copiedBody(*c, list[0]), k.expected);
  }
}

}  // namespace
}  // namespace tessarine::browsercache
