// File > Cache Folders... driven as a user drives it: caches found in a
// home, one left out, a copied home added, a folder holding no cache
// refused, and the choice kept in Set.ini across restarts and served.

#include <cstdlib>
#include <memory>

#include <QtTest>
#include <QFile>
#include <QPushButton>
#include <QTreeWidget>

#include "cache/CacheWalk.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "platform/urlcache/WinInet.h"
#include "shell/AppDir.h"
#include "shell/CacheFoldersDialog.h"
#include "shell/TessarineApplication.h"
#include "shell/U_main.h"
#include "support/RecordingDesktop.h"
#include "support/TestFiles.h"

using namespace tessarine;

namespace {

const QString kChromium = QStringLiteral(TESSARINE_TEST_DATA "/chromium-simple/cache");
const QString kFirefox = QStringLiteral(TESSARINE_TEST_DATA "/firefox-cache2/cache2");

QStringList folders(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& f : list) out << QString::fromStdString(f);
  return out;
}

QTreeWidgetItem* rowOf(const CacheFoldersDialog& dialog, const QString& folder) {
  for (int i = 0; i < dialog.list()->topLevelItemCount(); ++i)
    if (dialog.list()->topLevelItem(i)->text(2) == folder) return dialog.list()->topLevelItem(i);
  return nullptr;
}

}  // namespace

class CacheFoldersDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home_, appDir_;
  std::unique_ptr<test::RecordingDesktop> desktop_;
  QString chromium_, firefox_;

 private slots:
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    appDir_ = std::make_unique<QTemporaryDir>();
    desktop_ = std::make_unique<test::RecordingDesktop>();
    chromium_ = home_->path() + "/.cache/chromium/Default/Cache/Cache_Data";
    firefox_ = home_->path() + "/.cache/mozilla/firefox/p.default/cache2";
    QVERIFY(test::copyTree(kChromium, chromium_));
    QVERIFY(test::copyTree(kFirefox, firefox_));
    ::setenv("HOME", home_->path().toUtf8().constData(), 1);
    for (const char* name :
         {"TESSARINE_CACHE", "WINEPREFIX", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      ::unsetenv(name);
    setAppDir(appDir_->path() + "/");
    urlcache::setCacheChoice({});
    urlcache::useDefaultCacheFolders();
  }
  void cleanup() { urlcache::setCacheChoice({}); }

  void listsEveryCacheTickedAndKeepsWhatIsLeftOut() {
    const int all = CountCacheEntries(systemUrlCache(), {});
    {
      CacheFoldersDialog dialog(*desktop_);
      QCOMPARE(dialog.list()->topLevelItemCount(), 2);
      QTreeWidgetItem* chromium = rowOf(dialog, chromium_);
      QTreeWidgetItem* firefox = rowOf(dialog, firefox_);
      QVERIFY(chromium && firefox);
      QCOMPARE(chromium->checkState(0), Qt::Checked);
      QCOMPARE(firefox->checkState(0), Qt::Checked);
      QCOMPARE(chromium->text(0), QStringLiteral("Chromium"));
      QCOMPARE(chromium->text(1), QStringLiteral("Chromium, Default"));
      QCOMPARE(firefox->text(1), QStringLiteral("Firefox, p.default"));
      QCOMPARE(chromium->text(3).toInt() + firefox->text(3).toInt(), all);
      firefox->setCheckState(0, Qt::Unchecked);
      dialog.accept();
    }
    QFile ini(appDir_->path() + "/Set.ini");
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), QByteArray("[Caches]\r\nOff1=" + firefox_.toUtf8() + "\r\n"));
    QCOMPARE(folders(urlcache::cacheFolders()), QStringList{chromium_});
    // Clearing asks about, and empties, the caches served: this one alone.
    QCOMPARE(GetUrlCacheSources().size(), std::size_t{1});
    const int chromiumOnly = CountCacheEntries(systemUrlCache(), {});
    QVERIFY(chromiumOnly > 0 && chromiumOnly < all);

    // A restart reads the choice back; the left-out cache stays listed.
    urlcache::setCacheChoice({});
    TfrmMain window(*desktop_, appDir_->path() + "/");
    QCOMPARE(CountCacheEntries(systemUrlCache(), {}), chromiumOnly);
    CacheFoldersDialog again(*desktop_);
    QCOMPARE(rowOf(again, firefox_)->checkState(0), Qt::Unchecked);
    QCOMPARE(rowOf(again, chromium_)->checkState(0), Qt::Checked);
    // Ticked again, it is served again; the left-out list is emptied.
    rowOf(again, firefox_)->setCheckState(0, Qt::Checked);
    again.accept();
    QCOMPARE(CountCacheEntries(systemUrlCache(), {}), all);
    ini.close();  // Set.ini was replaced whole, not rewritten in place
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), QByteArray("[Caches]\r\n"));
  }

  void addsACopiedHomeAndRefusesAFolderWithoutCaches() {
    QTemporaryDir copied, empty;
    const QString copiedCache = copied.path() + "/.cache/mozilla/firefox/old.default/cache2";
    QVERIFY(test::copyTree(kFirefox, copiedCache));
    CacheFoldersDialog dialog(*desktop_);

    desktop_->folderAnswer = empty.path();
    dialog.addFolder();
    QCOMPARE(desktop_->boxes.size(), 1);
    QCOMPARE(desktop_->boxes[0].text,
             empty.path() + QStringLiteral(" holds no cache that Tessarine reads."));
    QCOMPARE(dialog.list()->topLevelItemCount(), 2);

    desktop_->folderAnswer = copied.path();
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    QCOMPARE(dialog.list()->topLevelItemCount(), 3);
    QTreeWidgetItem* added = rowOf(dialog, copiedCache);
    QVERIFY(added);
    QCOMPARE(added->checkState(0), Qt::Checked);
    dialog.accept();
    QCOMPARE(folders(urlcache::cacheChoice().added), QStringList{copied.path()});
    QVERIFY(folders(urlcache::cacheFolders()).contains(copiedCache));
    QFile ini(appDir_->path() + "/Set.ini");
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), QByteArray("[Caches]\r\nAdded1=" + copied.path().toUtf8() + "\r\n"));
  }
};

int main(int argc, char** argv) {
  TessarineApplication app(argc, argv);
  CacheFoldersDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CacheFoldersDialogTest.moc"
