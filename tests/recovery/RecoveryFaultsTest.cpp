#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Error.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/RecoverCacheFiles.h"
#include "shell/FileInfoList.h"
#include "support/TestFiles.h"

using namespace tessarine;

namespace {

const QString kData = QStringLiteral(TESSARINE_TEST_DATA);

// One store's fixture: what to copy and which folder of the copy to serve.
struct Store {
  const char* name;
  const char* copyFrom;  // under the test data
  const char* serve;     // under the copy
};

// Named in the test's output by its store.
void PrintTo(const Store& store, std::ostream* os) { *os << store.name; }

const Store kStores[] = {
    {"msie", "msie/main/INetCache", "Content.IE5"},
    {"chromium_simple", "chromium-simple/cache", ""},
    {"chromium_blockfile", "chromium-blockfile/cache", ""},
    {"chromium_sql", "chromium-sql/cache", ""},
    {"firefox_cache2", "firefox-cache2/cache2", ""},
    {"firefox_media", "firefox-media/cache2", ""},
    {"webkit", "webkitgtk/WebKitCache", ""},
    {"chromium_cachestorage", "chromium-cachestorage/Service Worker", "CacheStorage"},
    {"firefox_domcache", "firefox-domcache/storage", ""},
};

const QStringList kEveryKind = {".png", ".gif", ".jpg", ".jpeg", ".bmp", ".ico", ".webp", ".svg", ".avif",
                                ".html", ".htm", ".js", ".css", ".json", ".txt", ".pdf", ".wav", ".mp3",
                                ".mid", ".wmv", ".asf", ".mp4", ".webm", ".ogg", ".oga", ".opus", ".m4a"};

QByteArray sha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// What a run copied: web address -> SHA-256 of each copy.
using Copies = std::multimap<QString, QByteArray>;

struct Collect : RecoveryListener {
  QString folder;
  std::function<void()> afterCount;
  Copies copies;
  QString outputFolder() override { return folder; }
  void entriesCounted(int) override {
    if (afterCount) afterCount();
  }
  void fileRecovered(const RecoveredFile& f) override {
    copies.emplace(f.address, sha256(folder + '/' + f.name));
  }
};

// The largest file of the cache holding a picture's first bytes: one that
// holds a body the run copies in every store (an entry file, a blob, a
// block file, the database).
QString largestFileWithAPicture(const QString& root) {
  static const QByteArray kStarts[] = {QByteArray("\x89PNG\r\n", 6), QByteArray("GIF89a"),
                                       QByteArray("\xff\xd8\xff", 3)};
  QString best;
  qint64 size = -1;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.size() <= size || !f.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = f.readAll();
    bool picture = false;
    for (const QByteArray& start : kStarts) picture |= bytes.contains(start);
    if (picture) size = f.size(), best = f.fileName();
  }
  return best;
}

class RecoveryFaultsTest : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::copyTree(kData + '/' + GetParam().copyFrom, cache.filePath("c")));
    const QString served = cache.filePath("c") + (*GetParam().serve ? QString("/") + GetParam().serve : QString());
    urlcache::setCacheFolders({served.toStdString()});
    reference = runInto(QDir(out.filePath("reference")));
    ASSERT_GT(reference.size(), 3u) << "the fixture yields too little to show a fault";
    victim = largestFileWithAPicture(cache.filePath("c"));
    ASSERT_FALSE(victim.isEmpty());
  }
  void TearDown() override { urlcache::useDefaultCacheFolders(); }

  Copies runInto(const QDir& folder, std::function<void()> afterCount = {}) {
    EXPECT_TRUE(folder.mkpath("."));
    fileInfoList().clear();
    Collect listener;
    listener.folder = folder.path();
    listener.afterCount = std::move(afterCount);
    RecoverCacheFiles(systemUrlCache(), kEveryKind, listener, {});
    return listener.copies;
  }

  // A run after a fault: it went on, and every copy it made is a body the
  // untouched cache gave. (What it lost depends on the store: one that
  // keeps its files open, or a snapshot of its database, still has them.)
  void expectOnlyWholeCopies(const Copies& got) {
    EXPECT_FALSE(got.empty());
    for (const auto& [url, hash] : got) {
      bool known = false;
      for (auto [it, end] = reference.equal_range(url); it != end; ++it) known |= it->second == hash;
      EXPECT_TRUE(known) << "a copy no untouched run made: " << url.toStdString();
    }
  }

  QTemporaryDir cache, out;
  Copies reference;
  QString victim;
};

}  // namespace

TEST_P(RecoveryFaultsTest, AFileVanishingBetweenCountAndCopyIsSkipped) {
  expectOnlyWholeCopies(runInto(QDir(out.filePath("run")), [&] { EXPECT_TRUE(QFile::remove(victim)); }));
}

TEST_P(RecoveryFaultsTest, AFileShrinkingBetweenCountAndCopyLeavesNoCopyLookingWhole) {
  expectOnlyWholeCopies(runInto(QDir(out.filePath("run")), [&] {
    QFile f(victim);
    EXPECT_TRUE(f.resize(f.size() / 2));
  }));
}

TEST_P(RecoveryFaultsTest, AnUnreadableFileIsSkippedAndTheRestRecovered) {
  // Root reads past permission bits: a folder in the file's place cannot
  // be read by anyone.
  ASSERT_TRUE(QFile::remove(victim));
  ASSERT_TRUE(QDir().mkdir(victim));
  expectOnlyWholeCopies(runInto(QDir(out.filePath("run"))));
}

TEST_P(RecoveryFaultsTest, AFullOutputStopsTheRunNamingWhyAndLeavesNoPartialFile) {
  const QString folder = out.filePath("full");
  ASSERT_TRUE(QDir().mkpath(folder));
  // The smallest copy fits, the largest does not.
  qint64 smallest = -1, largest = 0;
  for (const QFileInfo& f : QDir(out.filePath("reference")).entryInfoList(QDir::Files)) {
    if (f.fileName() == "GetFileInfo.ini") continue;
    if (smallest < 0 || f.size() < smallest) smallest = f.size();
    largest = std::max(largest, f.size());
  }
  if (largest <= smallest) GTEST_SKIP() << "every copy is the same size";
  const rlim_t cap = static_cast<rlim_t>(smallest + (largest - smallest) / 2);
  // A child process, so the file-size limit binds nobody else.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{cap, cap};
    setrlimit(RLIMIT_FSIZE, &limit);
    fileInfoList().clear();
    Collect listener;
    listener.folder = folder;
    try {
      RecoverCacheFiles(systemUrlCache(), kEveryKind, listener, {});
      _exit(10);
    } catch (const Error& e) {
      const std::string msg = e.what();
      if (msg.find(folder.toStdString()) == std::string::npos || msg.find("File too large") == std::string::npos)
        _exit(11);
      // Every record made stands for a whole copy; the failed one is gone.
      for (const QString& r : fileInfoList()) {
        const FileInfoFields f = splitFileInfoRecord(r);
        if (QFileInfo(folder + '/' + f.name).size() != f.size.toLongLong()) _exit(12);
      }
      _exit(QDir(folder).entryList(QDir::Files).size() == fileInfoList().size() ? 0 : 13);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryStore, RecoveryFaultsTest, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });
