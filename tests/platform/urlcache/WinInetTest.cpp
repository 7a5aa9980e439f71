#include <cerrno>
#include <chrono>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cache/CacheWalk.h"
#include "cache/EntryBuffer.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "platform/urlcache/WinInet.h"
#include "support/FilesOpened.h"
#include "support/HoldingProcess.h"
#include "support/TestFiles.h"

using namespace tessarine;

namespace {

const QString kMain = QStringLiteral(TESSARINE_TEST_DATA "/msie/main");

struct OracleRow {
  std::string url, type, local;
  unsigned long long size;
};

std::vector<OracleRow> oracle() {
  std::vector<OracleRow> rows;
  QFile f(kMain + "/oracle-list.tsv");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> c = line.split('\t');
    // The oracle prints cp1252 bytes; its non-ASCII bytes are Latin-1 letters.
    QString local = QString::fromLatin1(c[2]);
    local.replace("C:\\users\\tester\\AppData\\Local\\Microsoft\\Windows\\", kMain + "/");
    local.replace('\\', '/');
    rows.push_back({QString::fromLatin1(c[0]).toStdString(), c[1].toStdString(),
                    local.toStdString(), c[3].toULongLong()});
  }
  return rows;
}

class WinInetTest : public ::testing::Test {
 protected:
  void serve(const QStringList& folders) {
    std::vector<std::string> f;
    for (const QString& s : folders) f.push_back(s.toStdString());
    urlcache::setCacheFolders(f);
  }
  void TearDown() override { urlcache::useDefaultCacheFolders(); }
};

}  // namespace

TEST_F(WinInetTest, WalkListsWhatWinInetListsWithExactBufferSizes) {
  serve({kMain + "/INetCookies", kMain + "/INetCache/Content.IE5"});
  const std::vector<OracleRow> expected = oracle();
  std::vector<OracleRow> got;
  walkUrlCache(
      systemUrlCache(),
      [&](const INTERNET_CACHE_ENTRY_INFOA& e) {
        char type[16];
        std::snprintf(type, sizeof type, "0x%08x", e.CacheEntryType);
        std::string local = "-";
        DWORD size = kEntryBufferSize;
        EntryBuffer first(size);
        if (RetrieveUrlCacheEntryFileA(e.lpszSourceUrlName, first.info(), &size, 0)) {
          local = first.info()->lpszLocalFileName;
          UnlockUrlCacheEntryFile(e.lpszSourceUrlName, 0);
        } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
          // The long addresses: the need is reported and honoured.
          EXPECT_GT(size, kEntryBufferSize);
          EntryBuffer second(size);
          EXPECT_TRUE(RetrieveUrlCacheEntryFileA(e.lpszSourceUrlName, second.info(), &size, 0));
          EXPECT_TRUE(UnlockUrlCacheEntryFile(e.lpszSourceUrlName, 0));
          local = "-";  // as the oracle's single 4096-byte retrieval saw it
        } else {
          EXPECT_TRUE(GetLastError() == 13 || GetLastError() == 2) << GetLastError();
        }
        got.push_back({e.lpszSourceUrlName, type, local,
                       (static_cast<unsigned long long>(e.dwSizeHigh) << 32) | e.dwSizeLow});
        return true;
      },
      {});
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].url, expected[i].url) << i;
    EXPECT_EQ(got[i].type, expected[i].type) << expected[i].url;
    EXPECT_EQ(got[i].local, expected[i].local) << expected[i].url;
    EXPECT_EQ(got[i].size, expected[i].size) << expected[i].url;
  }
}

TEST_F(WinInetTest, TooSmallBufferGetsTheExactSizeAndTheSameEntryAgain) {
  serve({kMain + "/INetCookies", kMain + "/INetCache/Content.IE5"});
  DWORD size = sizeof(INTERNET_CACHE_ENTRY_INFOA);
  EntryBuffer tiny(size);
  EXPECT_EQ(FindFirstUrlCacheEntryA(nullptr, tiny.info(), &size), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  const DWORD need = size;
  EntryBuffer exact(need);
  HANDLE h = FindFirstUrlCacheEntryA(nullptr, exact.info(), &size);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(size, need);
  EXPECT_STREQ(exact.info()->lpszSourceUrlName, "Cookie:tester@127.0.0.1/shop");
  EXPECT_EQ(exact.info()->CacheEntryType, COOKIE_CACHE_ENTRY);
  // Every string lies inside the caller's buffer.
  const char* begin = reinterpret_cast<const char*>(exact.info());
  EXPECT_GE(exact.info()->lpszLocalFileName, begin);
  EXPECT_LT(exact.info()->lpszLocalFileName, begin + need);
  EXPECT_TRUE(FindCloseUrlCache(h));
  EXPECT_FALSE(FindCloseUrlCache(nullptr));
  EXPECT_FALSE(UnlockUrlCacheEntryFile("http://never.retrieved/", 0));
}

TEST_F(WinInetTest, AUrlHeldTwiceIsListedTwiceAndDeletedEverywhere) {
  QTemporaryDir dir;
  ASSERT_TRUE(tessarine::test::copyTree(kMain + "/INetCache", dir.filePath("one")));
  ASSERT_TRUE(tessarine::test::copyTree(kMain + "/INetCache", dir.filePath("two")));
  const QString one = dir.filePath("one/Content.IE5"), two = dir.filePath("two/Content.IE5");
  serve({one});
  const int single = CountCacheEntries(systemUrlCache(), {});
  // Every stored copy is an entry of its own: none is lost behind another.
  serve({one, two});
  const int both = CountCacheEntries(systemUrlCache(), {});
  EXPECT_EQ(both, 2 * single);

  const char* url = "http://127.0.0.1:8731/img/banner.gif";
  EXPECT_TRUE(DeleteUrlCacheEntry(url));
  EXPECT_EQ(CountCacheEntries(systemUrlCache(), {}), both - 2);
  for (const QString& folder : {one, two}) {
    serve({folder});
    EXPECT_EQ(CountCacheEntries(systemUrlCache(), {}), single - 1) << folder.toStdString();
  }
  serve({one, two});
  EXPECT_FALSE(DeleteUrlCacheEntry(url));
  EXPECT_EQ(GetLastError(), 2u);
}

TEST_F(WinInetTest, NothingServedIsAnEmptyCache) {
  serve({"/nonexistent/folder"});
  DWORD size = kEntryBufferSize;
  EntryBuffer b(size);
  EXPECT_EQ(FindFirstUrlCacheEntryA(nullptr, b.info(), &size), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

// While the caches are read, the wait hook keeps running on the calling
// thread, and a URL cache call from inside it is refused rather than
// reaching caches another thread is reading; the reading itself is whole.
TEST_F(WinInetTest, WaitHookRunsWhileTheCachesAreReadAndRefusesCallsFromInside) {
  QTemporaryDir dir;
  const QString cache = dir.filePath("cache2");
  ASSERT_TRUE(test::copyTree(QStringLiteral(TESSARINE_TEST_DATA "/firefox-cache2/cache2"), cache));
  const QStringList real = QDir(cache + "/entries").entryList(QDir::Files);
  ASSERT_FALSE(real.isEmpty());
  // Many more entry files to read (links to one entry, each under a name
  // that is not its key's hash), so the reading takes a while.
  const QByteArray one = (cache + "/entries/" + real.first()).toUtf8();
  for (int i = 0; i < 20000; ++i) {
    const QByteArray name = (cache + QStringLiteral("/entries/%1").arg(i, 40, 16, QChar('F'))).toUtf8();
    ASSERT_EQ(::link(one.constData(), name.constData()), 0);
  }
  serve({cache});
  const int alone = [&] {
    SetUrlCacheWaitHook({});
    return CountCacheEntries(systemUrlCache(), {});
  }();
  ASSERT_GE(alone, int(real.size()) - 1);

  int hooked = 0;
  DWORD insideError = 0;
  std::size_t insideSources = 1;
  SetUrlCacheWaitHook([&] {
    ++hooked;
    DWORD size = kEntryBufferSize;
    EntryBuffer buffer(size);
    if (!FindFirstUrlCacheEntryA(nullptr, buffer.info(), &size)) insideError = GetLastError();
    insideSources = GetUrlCacheSources().size();
  });
  const int counted = CountCacheEntries(systemUrlCache(), {});
  SetUrlCacheWaitHook({});
  EXPECT_GT(hooked, 0);
  EXPECT_EQ(insideError, ERROR_BUSY);
  EXPECT_EQ(insideSources, 0u);
  EXPECT_EQ(counted, alone);
}

// The caches served, each named by its place and counted.
TEST_F(WinInetTest, SourcesNameEachCacheByItsPlaceWithItsEntries) {
  QTemporaryDir dir;
  const QString wine = dir.filePath("drive_c/users/tester/AppData/Local/Microsoft/Windows");
  const QString chromium = dir.filePath("home/.cache/google-chrome/Profile 1/Cache/Cache_Data");
  const QString firefox = dir.filePath("home/.cache/mozilla/firefox/x1.default/cache2");
  const QString elsewhere = dir.filePath("copied/Content.IE5");
  ASSERT_TRUE(test::copyTree(kMain + "/INetCookies", wine + "/INetCookies"));
  ASSERT_TRUE(test::copyTree(QStringLiteral(TESSARINE_TEST_DATA "/chromium-simple/cache"), chromium));
  ASSERT_TRUE(test::copyTree(QStringLiteral(TESSARINE_TEST_DATA "/firefox-cache2/cache2"), firefox));
  ASSERT_TRUE(test::copyTree(kMain + "/INetCache/Content.IE5", elsewhere));
  serve({wine + "/INetCookies", chromium, firefox, elsewhere, dir.filePath("not-a-cache")});
  const std::vector<browsercache::CacheSource> sources = GetUrlCacheSources();
  ASSERT_EQ(sources.size(), 4u);
  const struct {
    const char* name;
    const char* store;
  } expected[] = {{"Internet Explorer, Wine user tester", "Internet Explorer cache"},
                  {"Google Chrome, Profile 1", "Chromium simple cache"},
                  {"Firefox, x1.default", "Firefox cache2"},
                  {"Internet Explorer cache, copied", "Internet Explorer cache"}};
  std::size_t total = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sources[i].name(), expected[i].name);
    EXPECT_EQ(sources[i].store, expected[i].store);
    EXPECT_GT(sources[i].entries, 0u);
    total += sources[i].entries;
  }
  EXPECT_EQ(sources[0].deletable, 0u);  // cookies only
  EXPECT_EQ(sources[1].deletable, sources[1].entries);
  // A URL two caches hold counts in each, and is enumerated once.
  const int enumerated = CountCacheEntries(systemUrlCache(), {});
  EXPECT_GE(int(total), enumerated);
  EXPECT_LE(int(total), enumerated + 2);
}

// A run counts the entries, then walks them: while no file of a cache
// changed in between, the walk reads none of them again; a change is seen.
TEST_F(WinInetTest, AWalkAfterACountReadsAnUnchangedCacheOnce) {
  QTemporaryDir dir;
  const QString chromium = dir.filePath("Cache_Data"), firefox = dir.filePath("cache2");
  const QString ie = dir.filePath("INetCache/Content.IE5");
  ASSERT_TRUE(test::copyTree(QStringLiteral(TESSARINE_TEST_DATA "/chromium-simple/cache"), chromium));
  ASSERT_TRUE(test::copyTree(QStringLiteral(TESSARINE_TEST_DATA "/firefox-cache2/cache2"), firefox));
  ASSERT_TRUE(test::copyTree(kMain + "/INetCache", dir.filePath("INetCache")));
  // Files written just now may change again without a new identity.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  serve({chromium, firefox, ie});
  const int counted = CountCacheEntries(systemUrlCache(), {});
  ASSERT_GT(counted, 0);
  int walked = 0;
  std::multiset<std::string> opened = test::filesOpenedBy(dir.path().toStdString(), [&] {
    walked = CountCacheEntries(systemUrlCache(), {});
  }, true);
  EXPECT_EQ(walked, counted);
  EXPECT_TRUE(opened.empty()) << *opened.begin();

  const QStringList chromiumEntries = QDir(chromium).entryList({"*_0"}, QDir::Files);
  ASSERT_FALSE(chromiumEntries.isEmpty());
  ASSERT_TRUE(QFile::remove(chromium + "/" + chromiumEntries.first()));
  EXPECT_EQ(CountCacheEntries(systemUrlCache(), {}), counted - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(CountCacheEntries(systemUrlCache(), {}), counted - 1);
  const QStringList firefoxEntries = QDir(firefox + "/entries").entryList(QDir::Files);
  ASSERT_FALSE(firefoxEntries.isEmpty());
  ASSERT_TRUE(QFile::remove(firefox + "/entries/" + firefoxEntries.first()));
  EXPECT_EQ(CountCacheEntries(systemUrlCache(), {}), counted - 2);

  // While another program has index.dat open (Wine maps it, and writes to
  // pages already dirty move no time), it is read again.
  serve({ie});
  const int ieCounted = CountCacheEntries(systemUrlCache(), {});
  {
    test::HoldingProcess wine(ie + "/index.dat");
    opened = test::filesOpenedBy(dir.path().toStdString(), [&] {
      EXPECT_EQ(CountCacheEntries(systemUrlCache(), {}), ieCounted);
    }, true);
    // (The walk's first call, its buffer too small, reads it once more.)
    EXPECT_GE(opened.count("INetCache/Content.IE5/index.dat"), 1u);
  }
  // Another program's delete rewrites index.dat: its entries are read again.
  ASSERT_TRUE(QFile::remove(ie + "/index.dat"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TESSARINE_TEST_DATA "/msie/after-delete/INetCache/Content.IE5/index.dat"),
                          ie + "/index.dat"));
  EXPECT_LT(CountCacheEntries(systemUrlCache(), {}), ieCounted);
}

// Every kind a store reports becomes the code WinINet would give.
TEST(Win32FromStatusTest, EachKindHasItsCode) {
  using Kind = browsercache::Status::Kind;
  const struct {
    Kind kind;
    std::uint32_t code;
  } cases[] = {
      {Kind::kOk, 0},          {Kind::kNotFound, 2},     {Kind::kDenied, 5},
      {Kind::kDamaged, 13},    {Kind::kBusy, 32},        {Kind::kUnsupported, 50},
      {Kind::kInvalid, 87},    {Kind::kReadOnly, 19},
  };
  for (const auto& c : cases) EXPECT_EQ(urlcache::win32FromStatus(c.kind), c.code);
  // A failed system call keeps the code it had before there were kinds,
  // but for a read-only disk, which Windows reports as write-protected.
  const struct {
    int error;
    std::uint32_t code;
  } errnos[] = {{ENOENT, 2}, {ENOTDIR, 2}, {EACCES, 5}, {EPERM, 5}, {EROFS, 19},
                {EBUSY, 32}, {EWOULDBLOCK, 32}, {EIO, 13}, {ENOSPC, 13}};
  for (const auto& e : errnos)
    EXPECT_EQ(urlcache::win32FromStatus(browsercache::Status::fromErrno(e.error, "x")), e.code)
        << e.error;
}
