/*
 * Recovers files from a Chromium cache and a Firefox cache built from the same page and checks
 * each copy against what the server sent. Every copy must match the served digest. Its
 * modification time must be the Last-Modified date where one was sent, and an older stored time
 * where none was.
 */
#include <gtest/gtest.h>

#include <map>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/RecoverCacheFiles.h"
#include "shell/FileInfoList.h"
#include "support/TestFiles.h"

using namespace tessarine;

namespace {

// Caches written by Debian's Chromium and Firefox from one page whose files
// carry Last-Modified dates years apart, two with none.
const QString kDates = QStringLiteral(TESSARINE_TEST_DATA "/dates");

struct Served {
  // Compared with the copy's modification time formatted as an ISO date in UTC.
  QString lastModified;  // ISO 8601 UTC, empty when none was sent
  QByteArray sha256;
};

// url path -> what the server sent.
std::map<QString, Served> served() {
  // Column 1 is the URL path, column 2 the Last-Modified date or "-", and column 3 the digest.
  // Lines starting with '#' or with fewer than four columns are skipped.
  std::map<QString, Served> m;
  QFile f(kDates + "/manifest.tsv");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> cols = line.split('\t');
    if (line.startsWith('#') || cols.size() < 4) continue;
    m[QString::fromUtf8(cols[1])] = {cols[2] == "-" ? QString() : QString::fromUtf8(cols[2]), cols[3]};
  }
  return m;
}

struct Collect : RecoveryListener {
  QString folder;
  std::vector<RecoveredFile> files;
  QString outputFolder() override { return folder; }
  void fileRecovered(const RecoveredFile& f) override { files.push_back(f); }
};

}  // namespace

TEST(RecoveredDatesTest, EachFileKeepsItsLastModifiedElseTheTimeItWasStored) {
  // Taken before any copy is made, so a time set during this run would fall after it.
  const QDateTime runStarted = QDateTime::currentDateTimeUtc();
  const auto sent = served();
  ASSERT_EQ(sent.size(), 6u);
  for (const char* store : {"chromium-simple", "firefox-cache2"}) {
    SCOPED_TRACE(store);
    QTemporaryDir cache, out;
    ASSERT_TRUE(test::copyTree(kDates + '/' + store, cache.filePath("c")));
    urlcache::setCacheFolders({cache.filePath("c").toStdString()});
    fileInfoList().clear();
    Collect listener;
    listener.folder = out.path();
    RecoverCacheFiles(systemUrlCache(), {".png", ".gif", ".jpg", ".js", ".html", ".htm"}, listener, {});
    ASSERT_EQ(listener.files.size(), sent.size());
    for (const RecoveredFile& f : listener.files) {
      const QString path = f.address.mid(f.address.indexOf('/', 8));
      ASSERT_TRUE(sent.count(path)) << f.address.toStdString();
      const Served& s = sent.at(path);
      const QString copy = out.filePath(f.name);
      QFile body(copy);
      ASSERT_TRUE(body.open(QIODevice::ReadOnly));
      EXPECT_EQ(QCryptographicHash::hash(body.readAll(), QCryptographicHash::Sha256).toHex(), s.sha256);
      const QDateTime modified = QFileInfo(copy).lastModified().toUTC();
      if (!s.lastModified.isEmpty()) {
        EXPECT_EQ(modified.toString(Qt::ISODate), s.lastModified) << f.name.toStdString();
      } else {
        // Stored by the browser when the fixture was made, long before
        // this copy: the copy's own time would be later.
        EXPECT_LT(modified, runStarted.addSecs(-60)) << f.name.toStdString();
        EXPECT_GE(modified.date().year(), 2026) << f.name.toStdString();
      }
    }
  }
  urlcache::useDefaultCacheFolders();
}
