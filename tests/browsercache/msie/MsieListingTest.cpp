/*
 * Checks reading of IE cache containers against recorded data. Each fixture's listing must equal
 * its oracle listing entry for entry and in order, cached bodies must hash to a manifest, and real
 * index.dat files must yield exactly the URL records libmsiecf's msiecfexport lists. Further tests
 * cover signature acceptance, read-only access, opening each file at most once, reading bodies as
 * they now are, refusing symlinked paths, and taking the code page from a Wine prefix's registry.
 * Containers come from MsieContainer::open and enumerate(); bodies are read through the
 * ContainerCalls helpers.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QList>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "MsieTestSupport.h"
#include "browsercache/msie/MsieContainer.h"
#include "browsercache/msie/WineCodePage.h"
#include "support/ContainerCalls.h"
#include "support/FilesOpened.h"

using tessarine::browsercache::ContainerEntry;
using tessarine::browsercache::MsieContainer;
using tessarine::browsercache::msie::WineCodePage;
using namespace msietest;

namespace {

// Cookie container first, then content, as WinINet walks them.
std::vector<ContainerEntry> listCache(const std::string& root) {
  // A container that fails to open is recorded as a failure and skipped, so the later size
  // comparison shows the gap.
  std::vector<ContainerEntry> all;
  for (const char* sub : {"/INetCookies", "/INetCache/Content.IE5"}) {
    auto c = MsieContainer::open(root + sub);
    EXPECT_TRUE(c) << root + sub;
    if (!c) continue;
    auto entries = c->enumerate();
    all.insert(all.end(), entries.begin(), entries.end());
  }
  return all;
}

const ContainerEntry* findUrl(const std::vector<ContainerEntry>& entries,
                              const std::string& url) {
  for (const auto& e : entries)
    if (e.url == url) return &e;
  return nullptr;
}

// The whole body through openBody(); nullopt when opening or a read fails.
std::optional<QByteArray> bodyOf(MsieContainer& c, const ContainerEntry& e) {
  tessarine::browsercache::Status error;
  auto body = tessarine::test::openedBody(c, e, &error);
  // openedBody fills error when it gives no body; this helper only reports the absence.
  if (!body) return std::nullopt;
  QByteArray out;
  char buf[4096];
  std::int64_t n;
  while ((n = body->read(buf, sizeof buf)) > 0) out.append(buf, n);
  // read() returns a positive count, 0 at the end, or a negative value on error. A negative final
  // value makes the whole body unavailable.
  if (n < 0) return std::nullopt;
  return out;
}

// FILETIME of a UTC date and time.
std::uint64_t fileTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads tm as UTC. Adding 11644473600 seconds moves the epoch from 1970 to 1601, and
  // multiplying by 10^7 gives 100-nanosecond ticks, so 1970-01-01 00:00:00 gives
  // 116444736000000000.
  return (static_cast<std::uint64_t>(timegm(&tm)) + 11644473600ull) * 10000000ull;
}

}  // namespace

// The parameter is a fixture folder name under dataDir().
class MsieOracleListing : public testing::TestWithParam<const char*> {};

// Entries are paired with oracle rows by position, so listCache's cookie-then-content order must
// match the order of the oracle file.
TEST_P(MsieOracleListing, EqualsOracleEntryForEntry) {
  const std::string root = dataDir() + "/" + GetParam();
  // Only the main fixture has cache files, so retrieval is checked there alone.
  const bool hasFiles = std::string(GetParam()) == "main";
  const auto entries = listCache(root);
  const auto oracle = readOracle(root + "/oracle-list.tsv");
  ASSERT_EQ(entries.size(), oracle.size());
  auto cookies = MsieContainer::open(root + "/INetCookies");
  auto content = MsieContainer::open(root + "/INetCache/Content.IE5");
  for (std::size_t i = 0; i < oracle.size(); ++i) {
    SCOPED_TRACE(oracle[i].url);
    const ContainerEntry& e = entries[i];
    EXPECT_EQ(e.url, oracle[i].url);
    EXPECT_EQ(e.entryType, oracle[i].type);
    EXPECT_EQ(e.size, oracle[i].size);
    // A retrieval that failed with 122 only lacked buffer room (the very
    // long URLs): the entry has its file, as the manifest test checks.
    const bool bufferOnly = !oracle[i].retrieved && oracle[i].retrieveError == 122;
    // Such an entry must have some local path, but its exact path is not compared.
    if (bufferOnly) {
      EXPECT_NE(e.localPath, "");
    } else if (oracle[i].localFile == "-") {
      EXPECT_EQ(e.localPath, "");
    } else {
      EXPECT_EQ(e.localPath, mapWindowsPath(oracle[i].localFile, root));
    }
    if (hasFiles) {
      // The 0x00100000 type bit selects the cookie container for retrieval.
      auto& c = (e.entryType & 0x00100000) ? cookies : content;
      tessarine::browsercache::Status error;
      // retrieved() must succeed exactly when the oracle's retrieval did or failed only for lack
      // of buffer room. Any other failure must come back as kDamaged.
      EXPECT_EQ(tessarine::test::retrieved(*c, e, &error), oracle[i].retrieved || bufferOnly);
      if (!oracle[i].retrieved && !bufferOnly) { EXPECT_EQ(error.kind(), tessarine::test::Kind::kDamaged); }
    }
  }
}

// The name generator drops hyphens because gtest parameter names allow only letters, digits and
// underscores, so after-delete becomes afterdelete.
INSTANTIATE_TEST_SUITE_P(Fixtures, MsieOracleListing,
                         testing::Values("main", "chained", "after-delete", "after-clear"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

// Each manifest row with a file names a cached body: field 0 is the URL, field 3 the size, field 4
// the hex SHA-256 and field 7 the path relative to the fixture root. The body is streamed in 64
// KiB reads and must hash to field 4, and exactly 32 rows must be checked.
TEST(MsieContainerTest, EveryCachedFileHasTheManifestBytes) {
  const std::string root = dataDir() + "/main";
  auto content = MsieContainer::open(root + "/INetCache/Content.IE5");
  ASSERT_TRUE(content);
  const auto entries = content->enumerate();
  int checked = 0;
  for (const QByteArray& line : readBytes(root + "/manifest.tsv").split('\n')) {
    const QList<QByteArray> f = line.split('\t');
    // Comment lines, rows with fewer than nine fields and rows whose file field is '-' are
    // skipped.
    if (line.startsWith('#') || f.size() < 9 || f[7] == "-") continue;
    const std::string url = cp1252ToUtf8(f[0]);
    SCOPED_TRACE(url);
    const ContainerEntry* e = findUrl(entries, url);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->localPath, root + "/" + cp1252ToUtf8(f[7]));
    tessarine::browsercache::Status error;
    auto body = tessarine::test::openedBody(*content, *e, &error);
    ASSERT_TRUE(body) << error;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    char buf[65536];
    std::int64_t n;
    while ((n = body->read(buf, sizeof buf)) > 0) sha.addData(QByteArrayView(buf, n));
    // The loop must end with n equal to 0; a negative n means the read failed, and body->error()
    // says why.
    ASSERT_EQ(n, 0) << body->error();
    EXPECT_EQ(sha.result().toHex(), f[4]);
    EXPECT_EQ(e->size, f[3].toULongLong());
    ++checked;
  }
  EXPECT_EQ(checked, 32);
}

TEST(MsieContainerTest, CookiesNonAsciiAndRecordFields) {
  const std::string root = dataDir() + "/main";
  auto cookies = MsieContainer::open(root + "/INetCookies");
  auto content = MsieContainer::open(root + "/INetCache/Content.IE5");
  ASSERT_TRUE(cookies && content);
  // With no Wine registry near the fixture, the default CP1252 applies.
  EXPECT_EQ(content->codePage(), "CP1252");
  const auto cookieEntries = cookies->enumerate();
  ASSERT_EQ(cookieEntries.size(), 2u);
  for (const auto& e : cookieEntries) {
    // Both cookie entries carry exactly the cookie type bit and the txt extension, and both must
    // retrieve.
    EXPECT_EQ(e.entryType, 0x00100000u);
    EXPECT_EQ(e.fileExtension, "txt");
    tessarine::browsercache::Status error;
    EXPECT_TRUE(tessarine::test::retrieved(*cookies, e, &error)) << e.localPath;
  }

  const auto entries = content->enumerate();
  // The URL is compared as UTF-8: the record's byte 0xE9 decoded as CP1252 is é, which is encoded
  // C3 A9.
  const ContainerEntry* cafe = findUrl(entries, "http://127.0.0.1:8731/img/caf\xC3\xA9.gif");
  ASSERT_TRUE(cafe);
  EXPECT_EQ(cafe->localPath, root + "/INetCache/Content.IE5/R3LC2MDC/caf\xC3\xA9[0].gif");
  tessarine::browsercache::Status error;
  auto body = tessarine::test::openedBody(*content, *cafe, &error);
  ASSERT_TRUE(body);
  char buf[64];
  // The file holds 51 bytes, fewer than the 64-byte buffer, so a single read returns all of it.
  EXPECT_EQ(body->read(buf, sizeof buf), 51);

  // Values the oracle's detailed listing shows for these entries.
  const ContainerEntry* page = findUrl(entries, "http://127.0.0.1:8731/page.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->lastModified, fileTime(2022, 3, 15, 10, 20, 30));
  EXPECT_EQ(page->expire, fileTime(2026, 12, 12, 13, 15, 26));
  EXPECT_EQ(page->lastSync, fileTime(2026, 12, 11, 13, 15, 26));
  // Headers are kept raw: 240 bytes beginning with the status line.
  EXPECT_EQ(page->headers.size(), 240u);
  EXPECT_EQ(page->headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(page->fileExtension, "html");
  EXPECT_EQ(page->hitRate, 1u);
  EXPECT_EQ(page->useCount, 0u);
  const ContainerEntry* pinned = findUrl(entries, "http://127.0.0.1:8731/pics/pinned.png");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->entryType, 5u);
  // The exempt delta is 86400 seconds, one day.
  EXPECT_EQ(pinned->exemptDelta, 86400u);
  // api/ping has a record but no local file, so retrieval fails as kDamaged and no body opens.
  const ContainerEntry* ping = findUrl(entries, "http://127.0.0.1:8731/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_TRUE(ping->localPath.empty());
  EXPECT_FALSE(tessarine::test::retrieved(*content, *ping, &error));
  EXPECT_EQ(error.kind(), tessarine::test::Kind::kDamaged);
  EXPECT_FALSE(tessarine::test::openedBody(*content, *ping, &error));
}

// The live URL records of real Internet Explorer files are those libmsiecf
// lists as items (its recovered items are deleted records).
class MsiePeerFiles : public testing::TestWithParam<std::pair<const char*, const char*>> {};

// Parses msiecfexport's text, keeping only the part before its recovered items. Blocks are
// separated by blank lines, and each "Name<tabs>: value" line becomes a field. For URL records the
// first number of the offset range is the key. The expected path is the file name directly in the
// folder when the directory index is 0xfe, or under the named directory otherwise; an unnamed
// index gives no path.
TEST_P(MsiePeerFiles, UrlRecordsAreThoseMsiecfexportLists) {
  const std::string dir = dataDir() + "/peers/" + GetParam().first;
  const QByteArray text = readBytes(dataDir() + "/peers/" + GetParam().second);
  ASSERT_FALSE(text.isEmpty());
  const QByteArray items = text.left(text.indexOf("Exporting recovered items."));
  // Per URL record: offset -> (location, the local path its file name and
  // cache directory give, "" without a file).
  std::map<std::uint64_t, std::pair<std::string, std::string>> theirs;
  static const QRegularExpression field("^([A-Za-z ]+?)\\t+: (.*)$");
  // Captures the two hex digits of the directory index and, optionally, the directory name in the
  // trailing parentheses.
  static const QRegularExpression dirName("\\(0x([0-9a-f]{2})\\)(?:\\((.*)\\))?$");
  for (const QString& block : QString::fromUtf8(items).split("\n\n")) {
    std::map<QString, QString> f;
    for (const QString& line : block.split('\n')) {
      const auto m = field.match(line);
      if (m.hasMatch()) f[m.captured(1)] = m.captured(2);
    }
    if (f["Record type"] != "URL") continue;
    const std::uint64_t offset = f["Offset range"].section(' ', 0, 0).toULongLong();
    std::string path;
    const auto d = dirName.match(f["Cache directory index"]);
    if (f.count("Filename") && d.hasMatch()) {
      if (d.captured(1) == "fe")
        path = dir + "/" + f["Filename"].toStdString();
      else if (!d.captured(2).isEmpty())
        path = dir + "/" + d.captured(2).toStdString() + "/" + f["Filename"].toStdString();
    }
    theirs[offset] = {f["Location"].toStdString(), path};
  }
  auto c = MsieContainer::open(dir);
  ASSERT_TRUE(c);
  std::map<std::uint64_t, std::pair<std::string, std::string>> ours;
  const auto entries = c->enumerate();
  for (const auto& e : entries) ours[e.key] = {e.url, e.localPath};
  // Equal sizes mean no two entries share a key, so the map lost nothing.
  EXPECT_EQ(ours.size(), entries.size());
  EXPECT_FALSE(theirs.empty());
  // Both maps are keyed by offset, so the comparison ignores listing order.
  EXPECT_EQ(ours, theirs);
}

// Dots are dropped from the parameter name, so Content.IE5 becomes ContentIE5.
INSTANTIATE_TEST_SUITE_P(
    Peers, MsiePeerFiles,
    testing::Values(std::make_pair("Content.IE5", "msiecfexport_Content.IE5_index.txt"),
                    std::make_pair("History.IE5", "msiecfexport_History.IE5_index.txt"),
                    std::make_pair("nfury", "msiecfexport_nfury_index.txt")),
    [](const auto& info) {
      std::string n = info.param.first;
      n.erase(std::remove(n.begin(), n.end(), '.'), n.end());
      return n;
    });

// The first 28 bytes of a copied cookie index are overwritten with each signature, padded with
// NULs or cut to 28 bytes. Only the three accepted versions open, and those still list the 2
// cookies.
TEST(MsieContainerTest, AcceptsTheThreeSignaturesOnly) {
  QTemporaryDir tmp;
  const std::string dir = tmp.path().toStdString();
  const QByteArray original = readBytes(dataDir() + "/main/INetCookies/index.dat");
  const std::vector<std::pair<QByteArray, bool>> cases = {
      {"Client UrlCache MMF Ver 5.2", true},
      {"WINE URLCache Ver 0.2012001", true},
      {"WINE URLCache Ver 0.2005001", true},
      {"Client UrlCache MMF Ver 4.7", false},
      {"Client UrlCache MMF Ver 5.", false},
      {QByteArray(27, '\0'), false},
  };
  for (const auto& [sig, ok] : cases) {
    QByteArray bytes = original;
    bytes.replace(0, 28, sig.leftJustified(28, '\0', true));
    writeBytes(dir + "/index.dat", bytes);
    auto c = MsieContainer::open(dir);
    EXPECT_EQ(static_cast<bool>(c), ok) << sig.toStdString();
    if (c) { EXPECT_EQ(c->enumerate().size(), 2u); }
  }
  // A missing folder and an index shorter than the 28-byte signature area both fail to open.
  EXPECT_FALSE(MsieContainer::open(dir + "/missing"));
  writeBytes(dir + "/index.dat", "Client UrlCache MMF Ver 5.2");  // too short for a signature
  EXPECT_FALSE(MsieContainer::open(dir));
}

// The index is made owner-read-only before opening. Opening it and every one of the 32 bodies must
// still work, and the index bytes must stay unchanged.
TEST(MsieContainerTest, ReadingWritesNothing) {
  QTemporaryDir tmp;
  const std::string dir = tmp.path().toStdString() + "/Content.IE5";
  copyTree(dataDir() + "/main/INetCache/Content.IE5", dir);
  const QByteArray before = readBytes(dir + "/index.dat");
  std::filesystem::permissions(dir + "/index.dat", std::filesystem::perms::owner_read);
  auto c = MsieContainer::open(dir);
  ASSERT_TRUE(c);
  int opened = 0;
  for (const auto& e : c->enumerate()) {
    tessarine::browsercache::Status error;
    if (tessarine::test::openedBody(*c, e, &error)) ++opened;
  }
  EXPECT_EQ(opened, 32);
  EXPECT_EQ(readBytes(dir + "/index.dat"), before);
}

// filesOpenedBy records the files opened under dir, subfolders included, while the lambda runs
// retrieved() and then reads the body. The cached file must appear once, and no file may be opened
// twice.
TEST(MsieContainerTest, OneEntryCopiedOpensEachFileAtMostOnceOnAFirstRun) {
  QTemporaryDir tmp;
  const std::string dir = tmp.path().toStdString() + "/Content.IE5";
  copyTree(dataDir() + "/main/INetCache/Content.IE5", dir);
  auto c = MsieContainer::open(dir);
  ASSERT_TRUE(c);
  const auto entries = c->enumerate();
  const ContainerEntry* logo = findUrl(entries, "http://127.0.0.1:8731/a/logo.gif");
  ASSERT_TRUE(logo);
  tessarine::browsercache::Status error;
  std::optional<QByteArray> got;
  const auto opened = tessarine::test::filesOpenedBy(dir, [&] {
    EXPECT_TRUE(tessarine::test::retrieved(*c, *logo, &error)) << error;
    got = bodyOf(*c, *logo);
  }, /*subfolders=*/true);
  ASSERT_TRUE(got);
  // The body read must be as long as the size the record gives.
  EXPECT_EQ(static_cast<std::uint64_t>(got->size()), logo->size);
  EXPECT_EQ(opened.count("R3LC2MDC/logo[0].gif"), 1u);  // subfolders are watched too
  const std::string twice = tessarine::test::openedMoreThanOnce(opened);
  EXPECT_TRUE(twice.empty()) << "opened more than once: " << twice;
}

// Every byte of the cached file is XORed with 0x5a, which changes each byte but keeps the length.
// retrieved() still succeeds, and the body read must equal the changed bytes.
TEST(MsieContainerTest, AFileChangedBetweenEnumerationAndCopyIsStillDetected) {
  // IE keeps no checksum of its files: the copy is the file as it now is.
  QTemporaryDir tmp;
  const std::string dir = tmp.path().toStdString() + "/Content.IE5";
  copyTree(dataDir() + "/main/INetCache/Content.IE5", dir);
  auto c = MsieContainer::open(dir);
  ASSERT_TRUE(c);
  const auto entries = c->enumerate();
  const ContainerEntry* logo = findUrl(entries, "http://127.0.0.1:8731/a/logo.gif");
  ASSERT_TRUE(logo);
  ASSERT_EQ(logo->localPath, dir + "/R3LC2MDC/logo[0].gif");
  QByteArray now = readBytes(logo->localPath);
  for (char& x : now) x = static_cast<char>(x ^ 0x5a);
  writeBytes(logo->localPath, now);  // same size, every byte different

  tessarine::browsercache::Status error;
  EXPECT_TRUE(tessarine::test::retrieved(*c, *logo, &error)) << error;
  EXPECT_EQ(bodyOf(*c, *logo), now);
}

// logo[0].gif is replaced by a link to a file outside, and R3LC2MDC is moved out and replaced by a
// directory link to it. Every entry whose path runs through either link must fail retrieval as
// kDamaged and open no body.
TEST(MsieContainerTest, SymlinksDoNotLeadOutOfTheFolder) {
  QTemporaryDir tmp;
  const std::string dir = tmp.path().toStdString() + "/Content.IE5";
  copyTree(dataDir() + "/main/INetCache/Content.IE5", dir);
  namespace fs = std::filesystem;
  // A file replaced by a symlink, and a whole cache folder that is one.
  fs::remove(dir + "/NV7ZZ2HQ/logo[0].gif");
  fs::create_symlink("/etc/passwd", dir + "/NV7ZZ2HQ/logo[0].gif");
  fs::rename(dir + "/R3LC2MDC", tmp.path().toStdString() + "/outside");
  fs::create_directory_symlink(tmp.path().toStdString() + "/outside", dir + "/R3LC2MDC");
  auto c = MsieContainer::open(dir);
  ASSERT_TRUE(c);
  int refused = 0;
  for (const auto& e : c->enumerate()) {
    const bool escapes = e.localPath.find("/NV7ZZ2HQ/logo[0].gif") != std::string::npos ||
                         e.localPath.find("/R3LC2MDC/") != std::string::npos;
    tessarine::browsercache::Status error;
    if (!escapes) continue;
    EXPECT_FALSE(tessarine::test::retrieved(*c, e, &error)) << e.localPath;
    EXPECT_EQ(error.kind(), tessarine::test::Kind::kDamaged);
    EXPECT_FALSE(tessarine::test::openedBody(*c, e, &error));
    ++refused;
  }
  EXPECT_EQ(refused, 8);  // logo[0].gif and R3LC2MDC's seven entries
}

// A system.reg with ACP 1251 in the CodePage key is written at the prefix root, above drive_c
// where the container lies. open() must take CP1251 from it, so the URL's byte 0xE9 decodes to a
// Cyrillic letter.
TEST(MsieContainerTest, WinePrefixNamesTheCodePage) {
  QTemporaryDir tmp;
  const std::string prefix = tmp.path().toStdString() + "/wine";
  const std::string dir =
      prefix + "/drive_c/users/tester/AppData/Local/Microsoft/Windows/INetCache/Content.IE5";
  copyTree(dataDir() + "/main/INetCache/Content.IE5", dir);
  writeBytes(prefix + "/system.reg",
             "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
             "[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1700000000\n"
             "#time=1d9\n\"1250\"=\"c_1250.nls\"\n\"ACP\"=\"1251\"\n\"OEMCP\"=\"866\"\n\n");
  auto c = MsieContainer::open(dir);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->codePage(), "CP1251");
  // Byte 0xE9 is U+0439 in cp1251.
  EXPECT_TRUE(findUrl(c->enumerate(), "http://127.0.0.1:8731/img/caf\xD0\xB9.gif"));
  // Without the registry, the given default applies.
  std::filesystem::remove(prefix + "/system.reg");
  // Without the registry, open() with no code page argument uses CP1252. A valid name passed in is
  // kept, and an unknown one falls back to CP1252.
  EXPECT_EQ(MsieContainer::open(dir)->codePage(), "CP1252");
  EXPECT_EQ(MsieContainer::open(dir, "CP1250")->codePage(), "CP1250");
  EXPECT_EQ(MsieContainer::open(dir, "NO-SUCH-CODEPAGE")->codePage(), "CP1252");
}

// fromSystemReg must match key and value names case-insensitively, accept CRLF line ends and map
// 65001 to UTF-8. It gives nullopt when ACP appears only under another key, is not all digits,
// lacks its closing quote, or the text is empty.
TEST(WineCodePageTest, ReadsAcpOfTheCodePageKeyOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1\n\"ACP\"=\"1252\"\n",
       "CP1252"},
      {"[system\\\\currentcontrolset\\\\control\\\\nls\\\\codepage] 1\r\n\"acp\"=\"932\"\r\n",
       "CP932"},
      {"[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1\n\"ACP\"=\"65001\"\n",
       "UTF-8"},
      {"[Other] 1\n\"ACP\"=\"1251\"\n[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1\n"
       "\"OEMCP\"=\"437\"\n",
       std::nullopt},
      {"[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1\n\"ACP\"=\"12x\"\n",
       std::nullopt},
      {"[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 1\n\"ACP\"=\"1252", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(WineCodePage::fromSystemReg(text), expected) << text;
}
