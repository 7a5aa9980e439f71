/*
 * Recovers files from copies of fixture browser caches and checks the results from several sides.
 * Most tests copy the fixture's containers into a temporary folder, point the URL cache at that
 * copy, and run RecoverCacheFiles with a list of extensions and a Recorder listener. They then
 * compare the listener's callbacks, the global fileInfoList() records and the output folder with
 * each other and with a manifest of SHA-256 digests. Failure tests inject faults through a
 * wrapping UrlCacheApi, a listener that deletes a source after the count, a recording output side
 * told to fail one write, or a file-size limit in a forked child. Standalone tests cover
 * extensionOf, nextFreeName, recoveredFileTime and SiteTreeLayout's path rules.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "browsercache/io/FileTime.h"
#include "platform/Error.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/RecoverCacheFiles.h"
#include "recovery/SiteTreeLayout.h"
#include "support/RecordingOutputFiles.h"
#include "support/TestFiles.h"
#include "shell/FileInfoList.h"

using namespace tessarine;

namespace {

// Root of the fixture. SetUp copies from it, so no run ever writes into these files.
const QString kFixture = QStringLiteral(TESSARINE_TEST_DATA "/msie/main");

// Keeps the last value each listener callback received. counted starts at -1, so a run that never
// reports a count cannot match the final visited position of 0.
struct Recorder : RecoveryListener {
  QString folder;
  tessarine::test::RecordingOutputFiles output;
  OutputFiles& outputFiles() override { return output; }
  int visited = 0;
  int counted = -1;
  std::vector<RecoveredFile> files;
  QString outputFolder() override { return folder; }
  void entriesCounted(int total) override { counted = total; }
  // Only the latest position is kept, so after a run this is the last position reported and can be
  // compared with the total.
  void entryVisited(int position, const QString&) override { visited = position; }
  void fileRecovered(const RecoveredFile& f) override { files.push_back(f); }
};

// An unreadable file yields an empty digest, which then fails the comparison with a manifest
// digest instead of aborting the test.
QByteArray sha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// url -> sha256 of the original bytes.
std::map<QString, QByteArray> manifest() {
  // Column 0 is the URL and column 4 the digest. Blank lines, '#' lines and rows with fewer than
  // five columns are skipped, and a repeated URL keeps its last row.
  std::map<QString, QByteArray> m;
  QFile f(kFixture + "/manifest.tsv");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> cols = line.split('\t');
    if (cols.size() > 4) m[QString::fromLatin1(cols[0])] = cols[4];
  }
  return m;
}

// A private copy of the fixture's two containers, served by the URL cache.
class RecoverCacheFilesTest : public ::testing::Test {
 protected:
  // The containers are copied before the URL cache is pointed at them, and fileInfoList() is
  // cleared because it is global and would otherwise still hold records from earlier tests.
  void SetUp() override {
    ASSERT_TRUE(tessarine::test::copyTree(kFixture + "/INetCookies", cache.filePath("INetCookies")));
    ASSERT_TRUE(tessarine::test::copyTree(kFixture + "/INetCache", cache.filePath("INetCache")));
    urlcache::setCacheFolders({cache.filePath("INetCookies").toStdString(),
                               cache.filePath("INetCache/Content.IE5").toStdString()});
    fileInfoList().clear();
    listener.folder = out.path();
  }
  // Restores the default folders so later tests never read a temporary copy that has already been
  // deleted.
  void TearDown() override { urlcache::useDefaultCacheFolders(); }

  int run(const QStringList& exts) { return RecoverCacheFiles(systemUrlCache(), exts, listener, {}); }

  // Both folders are removed when the fixture is destroyed, taking the cache copy and every
  // recovered file with them.
  QTemporaryDir cache, out;
  Recorder listener;
};

const QStringList kGraphics = {".bmp", ".gif", ".jpg", ".jpeg", ".ico", ".png"};

}  // namespace

TEST_F(RecoverCacheFilesTest, GraphicsComeBackByteForByteUnderUniqueNames) {
  const int count = run(kGraphics);
  // Every counted entry was visited, even those that were not copied.
  EXPECT_EQ(listener.visited, listener.counted);
  ASSERT_EQ(size_t(count), listener.files.size());
  // The return value, the fileRecovered calls and the global records must agree one to one and in
  // the same order.
  ASSERT_EQ(fileInfoList().size(), count);

  const auto originals = manifest();
  QSet<QString> names;
  for (std::size_t i = 0; i < listener.files.size(); ++i) {
    const RecoveredFile& f = listener.files[i];
    EXPECT_EQ(fileInfoList()[int(i)], f.record);
    EXPECT_EQ(f.record, f.name + "^" + f.type.toLower() + "^" + QString::number(f.size) + "^" + f.address);
    EXPECT_TRUE(kGraphics.contains(f.type.toLower())) << f.name.toStdString();
    EXPECT_FALSE(names.contains(f.name)) << "name used twice: " << f.name.toStdString();
    names.insert(f.name);
    const auto it = originals.find(f.address);
    ASSERT_NE(it, originals.end()) << f.address.toStdString();
    // Byte-for-byte equality is checked through the digest of the copy against the digest of the
    // original response.
    EXPECT_EQ(sha256(out.filePath(f.name)), it->second) << f.name.toStdString();
    EXPECT_EQ(quint64(QFileInfo(out.filePath(f.name)).size()), f.size);
  }
  // Mended matching: last dot, any letter case; long addresses retried.
  for (const char* n : {"PHOTO[0].JPG", "HOLIDAY[0].JPG", "a.b[0].jpg", "scan[0]..jpeg",
                        "logo[0].gif", "logo[1].gif", "logo[2].gif", "logo[3].gif", "logo[4].gif"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(n))) << n;
  EXPECT_TRUE(names.contains(QString::fromUtf8("café[0].gif")));
  bool longOne = false;
  // At least one address longer than 4000 characters must come back, proving that the oversized
  // entries were read rather than dropped.
  for (const RecoveredFile& f : listener.files) longOne |= f.address.size() > 4000;
  EXPECT_TRUE(longOne) << "the entries whose records need more than 4096 bytes";
  // Not graphics by their last extension.
  EXPECT_FALSE(names.contains("show[0]..asp_id=42&fmt=gif"));
  EXPECT_FALSE(names.contains("render[0]"));
}

// With no extensions selected the run returns 0 and writes nothing, yet it still walks the whole
// cache, as the visited position shows.
TEST_F(RecoverCacheFilesTest, NothingSelectedCopiesNothingButVisitsEveryEntry) {
  EXPECT_EQ(run({}), 0);
  EXPECT_GT(listener.visited, 30);
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

// The output folder is the cache folder that holds the source, so the recovered name equals the
// source's own path. The test passes only if the source's bytes end up unchanged.
TEST_F(RecoverCacheFilesTest, OutputInsideTheCacheNeverRewritesASource) {
  const QString folder = cache.filePath("INetCache/Content.IE5/NV7ZZ2HQ");
  const QByteArray before = sha256(folder + "/bitmap[0].bmp");
  listener.folder = folder;
  run({".bmp"});
  ASSERT_EQ(listener.files.size(), 1u);
  EXPECT_EQ(listener.files[0].name, "bitmap[0].bmp");
  EXPECT_GT(listener.files[0].size, 0u);
  EXPECT_EQ(sha256(folder + "/bitmap[0].bmp"), before);
}

TEST_F(RecoverCacheFilesTest, VanishedSourceIsSkippedAndTheRunGoesOn) {
  // Removing the source before the run leaves its cache entry pointing at a missing file. The run
  // must skip that entry and still recover more than five others.
  ASSERT_TRUE(QFile::remove(cache.filePath("INetCache/Content.IE5/R3LC2MDC/photo[0].png")));
  run({".png", ".gif"});
  for (const RecoveredFile& f : listener.files) EXPECT_NE(f.name, "photo[0].png");
  EXPECT_GT(listener.files.size(), 5u);
}

namespace {

// The real URL cache, but one local file is cut short right after it is
// opened for copying, as if something truncated it while it was read.
struct TruncatingCache : UrlCacheApi {
  // Every call is forwarded to the system cache except openLocalFile, which adds the truncation.
  UrlCacheApi& real = systemUrlCache();
  std::string victim;
  HANDLE findFirst(const char* p, INTERNET_CACHE_ENTRY_INFOA* i, DWORD* s) override {
    return real.findFirst(p, i, s);
  }
  BOOL findNext(HANDLE h, INTERNET_CACHE_ENTRY_INFOA* i, DWORD* s) override {
    return real.findNext(h, i, s);
  }
  BOOL findClose(HANDLE h) override { return real.findClose(h); }
  BOOL retrieve(const char* u, INTERNET_CACHE_ENTRY_INFOA* i, DWORD* s) override {
    return real.retrieve(u, i, s);
  }
  BOOL unlock(const char* u) override { return real.unlock(u); }
  BOOL deleteEntry(const char* u) override { return real.deleteEntry(u); }
  DWORD lastError() override { return real.lastError(); }
  std::unique_ptr<browsercache::BodyStream> openLocalFile(const char* name, DWORD* e) override {
    auto body = real.openLocalFile(name, e);
    const std::string path = name;
    // Suffix match on the local file's path. A path shorter than victim never matches.
    const bool isVictim = path.size() >= victim.size() &&
                          path.compare(path.size() - victim.size(), victim.size(), victim) == 0;
    if (isVictim) {
      // The file is truncated to 10 bytes only after the stream has been opened, so the reader
      // finds fewer bytes than the entry promised.
      EXPECT_EQ(::truncate(name, 10), 0);
    }
    return body;
  }
};

// Deletes the victim inside entriesCounted, which falls after the count and before any copy is
// made.
struct VanishingRecorder : Recorder {
  QString victim;
  void entriesCounted(int total) override {
    Recorder::entriesCounted(total);
    EXPECT_TRUE(QFile::remove(victim));
  }
};

}  // namespace

TEST_F(RecoverCacheFilesTest, FileVanishingAfterTheCountIsSkipped) {
  VanishingRecorder vanishing;
  vanishing.folder = out.path();
  vanishing.victim = cache.filePath("INetCache/Content.IE5/R3LC2MDC/photo[0].png");
  const int count = RecoverCacheFiles(systemUrlCache(), {".png", ".gif"}, vanishing, {});
  EXPECT_EQ(size_t(count), vanishing.files.size());
  for (const RecoveredFile& f : vanishing.files) EXPECT_NE(f.name, "photo[0].png");
  // No partial copy of the vanished file may be left in the output folder.
  EXPECT_FALSE(QFile::exists(out.filePath("photo[0].png")));
  EXPECT_GT(count, 5);
}

TEST_F(RecoverCacheFilesTest, FileTruncatedWhileReadLeavesNoCopyLookingWhole) {
  TruncatingCache truncating;
  // The leading slash keeps the match to this one folder's manual[0].pdf.
  truncating.victim = "/JNTMVJL5/manual[0].pdf";
  const int count = RecoverCacheFiles(truncating, {".pdf", ".gif"}, listener, {});
  EXPECT_EQ(size_t(count), listener.files.size());
  for (const RecoveredFile& f : listener.files) EXPECT_NE(f.name, "manual[0].pdf");
  EXPECT_FALSE(QFile::exists(out.filePath("manual[0].pdf")));
  // The gif is still recovered, so the run continued past the truncated file.
  EXPECT_TRUE(QFile::exists(out.filePath("banner[0].gif")));
}

TEST_F(RecoverCacheFilesTest, FullDiskStopsTheRunWithTheReasonAndKeepsWhatWasMade) {
  // A child process, so the file-size limit binds nobody else.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead of
    // killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // No file the child writes may grow past 4000 bytes, so the larger selected files fail partway
    // through a copy.
    rlimit limit{4000, 4000};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      run({".pdf", ".gif", ".wmv"});
      _exit(10);
    } catch (const Error& e) {
      const std::string msg = e.what();
      const bool named = msg.find(out.path().toStdString()) != std::string::npos &&
                         msg.find("File too large") != std::string::npos;
      // Every record made stands for a whole copy; the failed one is gone.
      for (const QString& r : fileInfoList()) {
        const FileInfoFields f = splitFileInfoRecord(r);
        // Each recorded size must match the file on disk, so no record stands for a cut-short
        // copy.
        if (QFileInfo(out.filePath(f.name)).size() != f.size.toLongLong()) _exit(12);
      }
      const int files = int(QDir(out.path()).entryList(QDir::Files).size());
      // _exit ends the child without running test-framework or static teardown that belongs to the
      // parent.
      _exit(named && files == fileInfoList().size() ? 0 : 11);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal rather than exiting counts as a failure here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RecoverCacheFilesTest, EveryCopyGoesThroughTheOutputSideAndAFailedOneLeavesNothing) {
  // Every copy is made through the platform's output side, named as listed.
  const int count = run(kGraphics);
  ASSERT_GT(count, 3);
  QStringList listed;
  for (const RecoveredFile& f : listener.files) listed << out.filePath(f.name);
  // The output side saw exactly the listed copies, opened in the same order in which they were
  // reported.
  EXPECT_EQ(listener.output.opened, listed);

  // A disk that fails on the third copy: the run stops with the reason and
  // the file's path, the partial copy is gone, the two before stay listed.
  QTemporaryDir second;
  listener.folder = second.path();
  listener.files.clear();
  listener.output.opened.clear();
  // The index counts from zero, so the third write fails, matching opened[2] below.
  listener.output.failWriteOf = 2;
  fileInfoList().clear();
  try {
    run(kGraphics);
    ADD_FAILURE() << "the run went on after a failed write";
  } catch (const Error& e) {
    ASSERT_EQ(listener.output.opened.size(), 3);
    const QString failed = listener.output.opened[2];
    // The message is the reason followed by the full path of the failed copy, with nothing else.
    EXPECT_EQ(QString::fromStdString(e.what()), QString("No space left on device: ") + failed);
    EXPECT_FALSE(QFile::exists(failed));
  }
  // Only the two copies made before the failure were reported, recorded and left on disk.
  ASSERT_EQ(listener.files.size(), 2u);
  EXPECT_EQ(fileInfoList().size(), 2);
  EXPECT_EQ(QDir(second.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(RecoverCacheFilesTest, ACopyOfTheSameResponseIsRecoveredOnceAndAChangedOneToo) {
  const int single = run(kGraphics);
  ASSERT_GT(single, 0);
  // A second cache holding the same responses: every body already came
  // back, so nothing more is copied or listed.
  QTemporaryDir other;
  ASSERT_TRUE(tessarine::test::copyTree(kFixture + "/INetCache", other.filePath("INetCache")));
  const QString content = other.filePath("INetCache/Content.IE5");
  const QString changed = content + "/JNTMVJL5/banner[0].gif";
  // The original cache folders plus the second copy's content folder, so every response is served
  // twice.
  auto serveBoth = [&] {
    urlcache::setCacheFolders({cache.filePath("INetCookies").toStdString(),
                               cache.filePath("INetCache/Content.IE5").toStdString(),
                               content.toStdString()});
  };
  // Clears the global records and the listener's list and redirects the output, so each run is
  // counted on its own.
  auto runAgain = [&](QTemporaryDir& into) {
    fileInfoList().clear();
    listener.files.clear();
    listener.folder = into.path();
    return run(kGraphics);
  };
  serveBoth();
  QTemporaryDir same;
  // Same count as one cache: identical bodies under the same URL are recovered once.
  EXPECT_EQ(runAgain(same), single);

  // The second cache's picture of one URL changed, its size kept: both
  // versions come back, each under its own name.
  QFile f(changed);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  // XOR with the nonzero 0x55 always changes the second-to-last byte while keeping the size, so
  // only the content tells the two versions apart.
  bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x55);
  f.seek(0);
  f.write(bytes);
  f.close();
  serveBoth();
  QTemporaryDir both;
  // Exactly one more file, the changed banner, under a name of its own.
  EXPECT_EQ(runAgain(both), single + 1);
  QStringList banners;
  for (const RecoveredFile& r : listener.files)
    if (r.address == "http://127.0.0.1:8731/img/banner.gif") banners << r.name;
  ASSERT_EQ(banners.size(), 2);
  // The first banner found is the original from the first cache and the second is the changed
  // copy, so the order of recovery follows the order of the folders.
  EXPECT_EQ(sha256(both.filePath(banners[0])), manifest().at("http://127.0.0.1:8731/img/banner.gif"));
  EXPECT_EQ(sha256(both.filePath(banners[1])),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(RecoveryNamesTest, ExtensionAndFreeNames) {
  // The extension is the text from the last dot on, "" when there is no dot, and a doubled dot
  // keeps only the final one.
  EXPECT_EQ(extensionOf("a.b[1].jpg"), ".jpg");
  EXPECT_EQ(extensionOf("README[0]"), "");
  EXPECT_EQ(extensionOf("scan[0]..jpeg"), ".jpeg");
  const QSet<QString> used = {"logo[1].gif", "logo[2].gif", "x.png", "x[1].png", "n"};
  // The counter rises past used names: logo[1] and logo[2] are taken, giving logo[3]. A free name
  // such as logo[5] comes back unchanged, and a name with no counter gets [1] or a higher one
  // inserted before its extension (x.png → x[1].png taken → x[2].png).
  EXPECT_EQ(nextFreeName("logo[1].gif", used), "logo[3].gif");
  EXPECT_EQ(nextFreeName("logo[5].gif", used), "logo[5].gif");
  EXPECT_EQ(nextFreeName("x.png", used), "x[2].png");
  EXPECT_EQ(nextFreeName("n", used), "n[1]");
}

// Each recovered file carries the partition its response was cached under,
// for the list to show; IE keeps none.
TEST_F(RecoverCacheFilesTest, EachCopyCarriesItsPartition) {
  // The IE fixture records no partition, so every partition is empty.
  ASSERT_GT(run(kGraphics), 0);
  for (const RecoveredFile& r : listener.files) EXPECT_TRUE(r.partition.isEmpty()) << r.name.toStdString();

  QTemporaryDir chromium;
  ASSERT_TRUE(tessarine::test::copyTree(QStringLiteral(TESSARINE_TEST_DATA "/chromium-simple/cache"),
                                        chromium.filePath("Cache_Data")));
  // A Chromium cache becomes the only folder, and each of its entries carries the partition key it
  // was stored under.
  urlcache::setCacheFolders({chromium.filePath("Cache_Data").toStdString()});
  fileInfoList().clear();
  listener.files.clear();
  QTemporaryDir into;
  listener.folder = into.path();
  ASSERT_GT(run(kGraphics), 0);
  for (const RecoveredFile& r : listener.files)
    EXPECT_EQ(r.partition, QStringLiteral("_dk_http://127.0.0.1 http://127.0.0.1")) << r.name.toStdString();
}

namespace {

// The fixed strings end in Z, so the parsed times are UTC.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

}  // namespace

TEST_F(RecoverCacheFilesTest, CopiesKeepTheResponsesDates) {
  run(kGraphics);
  // The entry's last-modified time; scan.jpeg has none, so the time it was
  // stored. Two different Last-Modified days in the fixture.
  const std::pair<const char*, const char*> cases[] = {
      {"photo[0].png", "2022-03-15T10:20:30Z"},
      {"PHOTO[0].JPG", "2026-12-01T13:15:31Z"},
      {"scan[0]..jpeg", "2026-12-11T13:15:26Z"},
  };
  // Compared in UTC, so the local time zone cannot shift the expected values.
  for (const auto& [name, when] : cases)
    EXPECT_EQ(QFileInfo(out.filePath(QString::fromUtf8(name))).lastModified().toUTC().toString(Qt::ISODate),
              QString::fromLatin1(when))
        << name;
}

TEST(RecoveredFileTimeTest, LastModifiedThenStoredThenTheCachedFilesOwnTime) {
  QTemporaryDir dir;
  const QString cached = dir.filePath("cached.gif");
  {
    QFile f(cached);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("GIF89a");
    f.flush();
    ASSERT_TRUE(f.setFileTime(utc("2015-05-05T05:05:05Z"), QFileDevice::FileModificationTime));
  }
  const auto ticks = [](const char* iso) {
    return browsercache::fileTimeFromUnix(utc(iso).toSecsSinceEpoch());
  };
  // Splits the 64-bit tick count into FILETIME's low and high 32-bit halves.
  const auto filetime = [](std::uint64_t t) {
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  };
  // A zeroed entry has no times, so the cached file's own modification time is used.
  INTERNET_CACHE_ENTRY_INFOA e{};
  EXPECT_EQ(recoveredFileTime(e, cached), ticks("2015-05-05T05:05:05Z"));
  // With no times in the entry and no file at that path, the result is 0.
  EXPECT_EQ(recoveredFileTime(e, dir.filePath("a name inside a store")), 0u);
  // A stored time in LastSyncTime wins over the file's time.
  e.LastSyncTime = filetime(ticks("2020-02-02T02:02:02Z"));
  EXPECT_EQ(recoveredFileTime(e, cached), ticks("2020-02-02T02:02:02Z"));
  // LastModifiedTime wins over both of the others.
  e.LastModifiedTime = filetime(ticks("2010-01-01T00:00:00Z"));
  EXPECT_EQ(recoveredFileTime(e, cached), ticks("2010-01-01T00:00:00Z"));
}

TEST_F(RecoverCacheFilesTest, TheSiteTreeLaysCopiesOutAsTheSiteWas) {
  RecoveryOptions tree;
  tree.siteTree = true;
  const int count = RecoverCacheFiles(systemUrlCache(), kGraphics, listener, {}, tree);
  ASSERT_GT(count, 10);
  const auto originals = manifest();
  QSet<QString> names;
  for (const RecoveredFile& f : listener.files) {
    names.insert(f.name);
    EXPECT_EQ(f.record, f.name + "^" + f.type.toLower() + "^" + QString::number(f.size) + "^" + f.address);
    // at() throws when an address is missing from the manifest, which fails the test.
    EXPECT_EQ(sha256(out.filePath(f.name)), originals.at(f.address)) << f.name.toStdString();
  }
  // Each copy sits under a folder named for its host, with ':' in the port written as '_', and
  // under its URL path, keeping the URL's name and letter case.
  for (const char* n : {"127.0.0.1_8731/img/photo.png", "127.0.0.1_8731/a/logo.gif",
                        "127.0.0.1_8731/e/logo.gif", "127.0.0.1_8731/pics/a.b.jpg",
                        "127.0.0.1_8731/img/HOLIDAY.JPG", "127.0.0.1_8731/favicon.ico"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(n))) << n;
  // The folders came through the output side, each once.
  QStringList folders = listener.output.folders;
  // Removing duplicates must change nothing, so no folder went through the output side twice.
  folders.removeDuplicates();
  EXPECT_EQ(folders.size(), listener.output.folders.size());
  EXPECT_TRUE(folders.contains(out.filePath("127.0.0.1_8731/img")));
}

namespace {

// Every part of `path` one name a file system takes: whole UTF-8
// characters, at most 255 bytes, no separator or control character.
void expectSafeNames(const QString& path) {
  // Each '/'-separated part must fit in 255 UTF-8 bytes, survive a UTF-8 round trip unchanged,
  // contain no replacement character, and hold no backslash, control character or DEL.
  for (const QString& part : path.split(u'/')) {
    const QByteArray utf8 = part.toUtf8();
    EXPECT_LE(utf8.size(), 255) << path.toStdString();
    EXPECT_EQ(QString::fromUtf8(utf8), part) << path.toStdString();
    EXPECT_FALSE(part.contains(QChar::ReplacementCharacter)) << path.toStdString();
    for (const QChar c : part)
      EXPECT_FALSE(c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) << path.toStdString();
  }
}

}  // namespace

TEST(SiteTreeLayoutTest, EveryPartIsSafeAndInsideItsHost) {
  struct Case {
    const char* url;
    const char* localName;
    const char* path;
  };
  // Each case gives the URL, the cache's local name (which supplies the type when the URL has
  // none) and the expected path under the host's folder.
  const Case cases[] = {
      {"http://example.com/a/b/logo.gif", "logo[1].gif", "example.com/a/b/logo.gif"},
      {"http://example.com/", "index[1].html", "example.com/index.html"},
      {"http://example.com/docs/", "docs[1].htm", "example.com/docs/index.htm"},
      {"http://example.com/photo?id=3", "photo[1].jpg", "example.com/photo.jpg"},
      {"https://Example.com:8443/x.png", "x[1].png", "example.com_8443/x.png"},
      // Never above the host's folder, and an escaped "/" is no separator.
      {"http://example.com/../../etc/passwd", "passwd[1].txt", "example.com/_../_../etc/passwd.txt"},
      {"http://example.com/a/%2E%2E/%2e%2e/x.gif", "x[1].gif", "example.com/a/_../_../x.gif"},
      {"http://example.com/a%2Fb/c%2F..%2Fd.gif", "d[1].gif", "example.com/a_b/c_.._d.gif"},
      {"http://example.com/caf%C3%A9/%E2%82%AC.png", "x[1].png", "example.com/café/€.png"},
      {"http://example.com/tab%09x/new%0Aline.gif", "n[1].gif", "example.com/tab_x/new_line.gif"},
      {"http://example.com/noext", "noext[1]", "example.com/noext"},
      // The cache's own name is no safer than the URL.
      {"http://example.com/x", "x[1].g\x01\\\x7f\nf", "example.com/x.g____f"},
  };
  for (const Case& c : cases) {
    const QString path = SiteTreeLayout::placeOf(c.url, QString::fromUtf8(c.localName)).path;
    EXPECT_EQ(path.toStdString(), c.path) << c.url;
    expectSafeNames(path);
  }

  // A part too long for a file system is cut, its type kept.
  const std::string longName = "http://example.com/" + std::string(400, 'n') + ".png";
  // 400 'n's plus ".png" are cut so the part after the host folder is exactly 255 bytes and still
  // ends in .png.
  const QString cut = SiteTreeLayout::placeOf(longName, "n[1].png").path;
  EXPECT_EQ(cut.mid(cut.indexOf('/') + 1).toUtf8().size(), 255);
  EXPECT_TRUE(cut.endsWith(".png"));
  // A path past what the system takes keeps only its host's folder.
  std::string deep = "http://example.com";
  // Forty 100-character folders make a path too deep to keep, so only the host folder and the file
  // name remain.
  for (int i = 0; i < 40; ++i) deep += "/" + std::string(100, 'd');
  EXPECT_EQ(SiteTreeLayout::placeOf(deep + "/x.gif", "x[1].gif").path, "example.com/x.gif");
}

TEST(SiteTreeLayoutTest, NamesTakenOrNeededAsFoldersGetACounter) {
  SiteTreeLayout tree;
  // "/a" is a folder of the run: a file named "a" gets "a[1]".
  tree.reserveFoldersOf("http://example.com/a/b.gif");
  EXPECT_EQ(tree.placeFor("http://example.com/a", "a[1]").path, "example.com/a[1]");
  const QString first = tree.placeFor("http://example.com/p.gif?v=1", "p[1].gif").path;
  EXPECT_EQ(first, "example.com/p.gif");
  // Once taken, the same place is not given out again, so the second p.gif gets [1].
  tree.take(first);
  EXPECT_EQ(tree.placeFor("http://example.com/p.gif?v=2", "p[1].gif").path, "example.com/p[1].gif");
  // Names clash only within one folder, so the same name in another folder stays plain.
  EXPECT_EQ(tree.placeFor("http://example.com/other/p.gif", "p[1].gif").path, "example.com/other/p.gif");

  // A counter takes its room from a name at the limit, cutting whole
  // characters only; the type stays, unless too long to be one.
  struct Long {
    std::string url;
    const char* localName;
    const char* type;
  };
  std::string emoji;
  // Seventy 4-byte emoji make 280 bytes, so cutting has to drop whole characters to fit 255.
  for (int i = 0; i < 70; ++i) emoji += "\U0001F600";
  // The expected types are: none; .gif kept; a control character in the type replaced by '_'; and
  // a 301-byte ".bbb…" type that is too long to keep, so none.
  const Long names[] = {
      {"http://h/" + std::string(256, 'a'), "a[1]", ""},
      {"http://h/a" + emoji + ".gif", "a[1].gif", ".gif"},
      {"http://h/" + std::string(300, 'a'), "a[1].t\x01xt", ".t_xt"},
      {"http://h/a." + std::string(300, 'b'), "a[1]", ""},
  };
  for (const Long& l : names) {
    SiteTreeLayout run;
    QSet<QString> seen;
    // Eleven places in a row, each taken before the next is asked for: all must differ and, from
    // the second on, end in [n] followed by the type.
    for (int n = 0; n <= 10; ++n) {
      const QString path = run.placeFor(l.url, QString::fromUtf8(l.localName)).path;
      expectSafeNames(path);
      EXPECT_FALSE(seen.contains(path)) << path.toStdString();
      if (n > 0) {
        EXPECT_TRUE(path.endsWith(u'[' + QString::number(n) + u']' + QString::fromUtf8(l.type))) << path.toStdString();
      }
      seen.insert(path);
      run.take(path);
    }
  }
  // The counter of a full name of 255 bytes.
  SiteTreeLayout run;
  run.take("h/" + QString(255, u'a'));
  // "[1]" needs 3 bytes, so the 256-byte name is cut to 252 'a's to stay within 255.
  EXPECT_EQ(run.placeFor("http://h/" + std::string(256, 'a'), "a[1]").path, "h/" + QString(252, u'a') + "[1]");
}
