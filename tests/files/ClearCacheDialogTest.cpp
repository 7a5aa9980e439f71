// "Delete Temporary Internet Files" on the recovery dialog, after a real
// run, on temporary copies of the IE, Chromium and Firefox fixtures.

#include <memory>

#include <unistd.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include "files/RecoveredRowsModel.h"
#include <QtTest>

#include "GetFileNowRun.h"
#include "cache/CacheWalk.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/U_get.h"
#include "shell/AppDir.h"
#include "shell/FileInfoList.h"
#include "shell/TessarineApplication.h"
#include "support/HoldingProcess.h"
#include "support/RecordingDesktop.h"
#include "support/TestFiles.h"

using namespace tessarine;

namespace {

// The fixture folder, given at build time.
const QString kData = QStringLiteral(TESSARINE_TEST_DATA);

// Every file below `folder`, relative path -> SHA-256 of its bytes.
QMap<QString, QByteArray> hashTree(const QString& folder) {
  QMap<QString, QByteArray> hashes;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    // The key drops the folder prefix, so only paths below the folder are compared; an unopenable
    // file gets a marker.
    hashes[path.mid(folder.size())] =
        f.open(QIODevice::ReadOnly)
            ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
            : QByteArray("<unreadable>");
  }
  return hashes;
}

QStringList rows(const RecoveredRowsModel* list) {
  QStringList out;
  for (int i = 0; i < list->rowCount(); ++i) {
    const RecoveredRow& r = list->row(i);
    // Each model row becomes one '|'-joined string of its shown fields, checked state and record,
    // so two snapshots compare as plain lists.
    out << QStringList{r.name(), r.type(), r.sizeText(), r.address(), QString::number(r.checked()), r.record()}
               .join('|');
  }
  return out;
}

int nonCookieEntries() {
  int count = 0;
  // Walks the system URL cache; the callback returns true to keep walking and counts each entry
  // whose type lacks the cookie bit.
  walkUrlCache(
      systemUrlCache(),
      [&](const INTERNET_CACHE_ENTRY_INFOA& e) {
        count += !(e.CacheEntryType & COOKIE_CACHE_ENTRY);
        return true;
      },
      {});
  return count;
}

// Paths relative to the caches folder; the folder names are what the dialog reads to label each
// cache, such as the Wine user and profile.
const QString kWineUser = QStringLiteral("wine/drive_c/users/tester/AppData/Local/Microsoft/Windows");
const QString kIeCookies = kWineUser + "/INetCookies";
const QString kIeCache = kWineUser + "/INetCache";
const QString kChromium = QStringLiteral("home/.cache/chromium/Default/Cache/Cache_Data");
const QString kFirefox = QStringLiteral("home/.cache/mozilla/firefox/abcd.default-release/cache2");

// The entries of the cache in `folder` that a clearing deletes.
int deletableIn(const QString& folder) {
  int count = 0;
  // Opens the folder as a container and counts its non-cookie entries, the ones a clearing
  // deletes.
  for (const browsercache::ContainerEntry& e : browsercache::openContainer(folder.toStdString())->enumerate())
    count += !(e.entryType & COOKIE_CACHE_ENTRY);
  return count;
}

}  // namespace

class ClearCacheDialogTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before each slot: fresh temporary folders, so no slot sees another's deletions.
  void init() {
    app.reset(new QTemporaryDir);
    caches.reset(new QTemporaryDir);
    // The caches where a user has them, so each is named by its place.
    QVERIFY(test::copyTree(kData + "/msie/main/INetCookies", caches->filePath(kIeCookies)));
    QVERIFY(test::copyTree(kData + "/msie/main/INetCache", caches->filePath(kIeCache)));
    QVERIFY(test::copyTree(kData + "/chromium-simple/cache", caches->filePath(kChromium)));
    QVERIFY(test::copyTree(kData + "/firefox-cache2/cache2", caches->filePath(kFirefox)));
    // The order matters: the slots read folders[1] as the first store, [2] as the second and [3]
    // as the third, and folders[0] holds only cookies.
    folders = {caches->filePath(kIeCookies), caches->filePath(kIeCache + "/Content.IE5"),
               caches->filePath(kChromium), caches->filePath(kFirefox)};
    // Points the URL cache service at these folders; the desktop records every message box and
    // answers with nextAnswer.
    serve();
    desktop.reset(new test::RecordingDesktop);
    static_cast<TessarineApplication*>(qApp)->setDesktop(desktop.get());
    // Empties the recovered-file list, so entries from an earlier slot do not carry over.
    fileInfoList().clear();
  }
  // Points the cache service back at its default folders, since this slot's temporary ones are
  // about to be removed.
  void cleanup() { urlcache::useDefaultCacheFolders(); }

  // The question names every cache it will empty with its entries, No is
  // its default; afterwards the label says what went, and names a cache
  // that refused with its reason.
  void questionNamesTheCachesAndTheLabelWhatWent() {
    // A fifth cache, folders[4], in a format the program refuses to clear; serve runs again so the
    // service sees it.
    QVERIFY(test::copyTree(kData + "/chromium-blockfile/cache", caches->filePath("old-disk/blockfile")));
    folders << caches->filePath("old-disk/blockfile");
    serve();
    const int ie = deletableIn(folders[1]), chromium = deletableIn(folders[2]),
              firefox = deletableIn(folders[3]), blockfile = deletableIn(folders[4]);
    // Each cache must hold entries, or the counts in the question and label would prove nothing.
    QVERIFY(ie > 20 && chromium > 3 && firefox > 3 && blockfile > 3);
    TfrmMain main(*desktop, app->path() + "/");
    TgetForm d(main);
    d.show();

    // Set before the click: the recording desktop returns it for the next box shown.
    desktop->nextAnswer = kIdNo;
    const auto before = hashTree(caches->path());
    QTest::mouseClick(d.RzBitBtn2(), Qt::LeftButton);
    QCOMPARE(desktop->boxes.size(), 1);
    const test::RecordingDesktop::Box question = desktop->boxes[0];
    QCOMPARE(question.text, QStringLiteral("Delete Temporary Internet Files Now?"));
    QCOMPARE(question.caption, QStringLiteral("Information"));
    // kMbDefButton2 makes No, the second button, the default.
    QCOMPARE(question.style, kMbIconQuestion | kMbYesNo | kMbDefButton2);
    const QString line = QStringLiteral("%1: %2 entries (%3)");
    // One line per cache with deletable entries, each with its label, count and folder; the cookie
    // folder is not listed.
    QCOMPARE(question.details.split('\n'),
             (QStringList{line.arg("Internet Explorer, Wine user tester").arg(ie).arg(folders[1]),
                          line.arg("Chromium, Default").arg(chromium).arg(folders[2]),
                          line.arg("Firefox, abcd.default-release").arg(firefox).arg(folders[3]),
                          line.arg("Chromium blockfile cache, blockfile").arg(blockfile).arg(folders[4])}));
    // Answering No leaves every byte of every cache as it was.
    QCOMPARE(hashTree(caches->path()), before);
    QVERIFY(d.pfileLabel()->text().isEmpty());

    desktop->nextAnswer = kIdYes;
    QTest::mouseClick(d.RzBitBtn2(), Qt::LeftButton);
    QCOMPARE(desktop->boxes.size(), 2);
    // The count sums only the three caches that were cleared, ie + chromium + firefox, and the
    // fifth is named with its reason.
    QCOMPARE(d.pfileLabel()->text().split('\n'),
             (QStringList{QStringLiteral("Deleted %1 entries from 3 caches.").arg(ie + chromium + firefox),
                          "Chromium blockfile cache, blockfile: not cleared (this program does not "
                          "delete entries of this format)"}));
    QVERIFY(d.pfileLabel()->isVisible());
    // Both lines show whole, the buttons below them.
    QVERIFY(d.pfileLabel()->geometry().bottom() < d.okRzBitBtn()->geometry().top());
    QVERIFY(d.rect().contains(d.okRzBitBtn()->geometry()));
    QCOMPARE(deletableIn(folders[1]) + deletableIn(folders[2]) + deletableIn(folders[3]), 0);
    QCOMPARE(deletableIn(folders[4]), blockfile);
  }

  // A cache a running browser holds is named in the question as left
  // alone, and is: its bytes stay, the other caches are cleared.
  void aRunningBrowsersCacheIsNamedAndLeftAlone() {
    // Fakes a running browser: a profile whose History file a helper process holds open, and a
    // SingletonLock link naming host and pid.
    const QString profile = caches->filePath("home/.config/chromium");
    QVERIFY(QDir().mkpath(profile + "/Default"));
    QFile history(profile + "/Default/History");
    QVERIFY(history.open(QIODevice::WriteOnly));
    history.close();
    const test::HoldingProcess browser(history.fileName());
    const std::string lock = test::hostName() + "-" + std::to_string(browser.pid());
    // symlink returns 0 on success; the link's target names the helper's pid.
    QCOMPARE(::symlink(lock.c_str(), QFile::encodeName(profile + "/SingletonLock").constData()), 0);
    const int chromium = deletableIn(folders[2]);
    TfrmMain main(*desktop, app->path() + "/");
    TgetForm d(main);
    d.show();

    desktop->nextAnswer = kIdYes;
    // Only this cache's tree is hashed, since the other caches are meant to change.
    const auto before = hashTree(caches->filePath(kChromium));
    QTest::mouseClick(d.RzBitBtn2(), Qt::LeftButton);
    QCOMPARE(desktop->boxes.size(), 1);
    const QString held = QStringLiteral("Chromium, Default: %1 entries (%2), in use by sleep (process %3): not cleared")
                             .arg(chromium)
                             .arg(folders[2])
                             .arg(browser.pid());
    QVERIFY2(desktop->boxes[0].details.split('\n').contains(held), qPrintable(desktop->boxes[0].details));
    QVERIFY2(d.pfileLabel()->text().split('\n').contains("Chromium, Default: not cleared (in use by another program)"),
             qPrintable(d.pfileLabel()->text()));
    QCOMPARE(hashTree(caches->filePath(kChromium)), before);
    QCOMPARE(deletableIn(folders[1]) + deletableIn(folders[3]), 0);
  }

  // A full run fills the list, and one row is checked. Then snapshots of the list, the output
  // folder, the register file and the caches show that Yes empties only the caches.
  void noKeepsEveryByteYesClearsAndNothingElseChanges() {
    TfrmMain main(*desktop, app->path() + "/");
    main.show();
    test::runGraphicsThroughTheWindows(main);
    main.recoveredRows()->setChecked(1, true);
    const QStringList listBefore = rows(main.recoveredRows());
    QVERIFY(listBefore.size() > 10);
    const auto outputBefore = hashTree(defaultOutputFolder());
    const auto registerBefore = hashTree(appDir()).value("GetFileInfo.ini");
    QVERIFY(!registerBefore.isEmpty());
    const auto cacheBefore = hashTree(caches->path());
    QVERIFY(cacheBefore.size() > 40);
    QVERIFY(nonCookieEntries() > 30);
    // Emptied, so the box counts inside the callback start from zero.
    desktop->boxes.clear();

    bool answeredNo = false, answeredYes = false;
    // The callback acts on the dialog once it opens: No, then Yes, then Escape to close it.
    test::whenDialogOpens([&](TgetForm* d) {
      desktop->nextAnswer = kIdNo;
      QTest::mouseClick(d->RzBitBtn2(), Qt::LeftButton);
      QCOMPARE(desktop->boxes.size(), 1);
      QCOMPARE(desktop->boxes[0].text, QStringLiteral("Delete Temporary Internet Files Now?"));
      QCOMPARE(desktop->boxes[0].caption, QStringLiteral("Information"));
      QCOMPARE(desktop->boxes[0].style, kMbIconQuestion | kMbYesNo | kMbDefButton2);
      QCOMPARE(hashTree(caches->path()), cacheBefore);
      answeredNo = true;

      desktop->nextAnswer = kIdYes;
      QTest::mouseClick(d->RzBitBtn2(), Qt::LeftButton);
      QCOMPARE(desktop->boxes.size(), 2);  // nothing shown at the end
      QVERIFY(d->okRzBitBtn()->isEnabled());
      QVERIFY(d->RzBitBtn2()->isEnabled());
      QVERIFY(d->isVisible());
      answeredYes = true;
      QTest::keyClick(d, Qt::Key_Escape);
    });
    // Opens the dialog, which runs the callback above.
    main.RzToolButton1Click();
    QVERIFY(answeredNo && answeredYes);

    QCOMPARE(nonCookieEntries(), 0);
    QCOMPARE(CountCacheEntries(systemUrlCache(), {}), 2);  // the two cookies
    QVERIFY(hashTree(caches->path()) != cacheBefore);
    // Clearing touches neither the recovered list, the output folder nor GetFileInfo.ini.
    QCOMPARE(rows(main.recoveredRows()), listBefore);
    QCOMPARE(hashTree(defaultOutputFolder()), outputBefore);
    QCOMPARE(hashTree(appDir()).value("GetFileInfo.ini"), registerBefore);
    QCOMPARE(desktop->boxes.size(), 2);
  }

 private:
  // Hands the current folder list to the URL cache service; it is called again whenever folders
  // grows.
  void serve() {
    std::vector<std::string> list;
    for (const QString& f : folders) list.push_back(f.toStdString());
    urlcache::setCacheFolders(list);
  }

  QStringList folders;
  std::unique_ptr<QTemporaryDir> app, caches;
  std::unique_ptr<test::RecordingDesktop> desktop;
};

int main(int argc, char** argv) {
  // A TessarineApplication is needed, since init casts qApp to it to install the recording
  // desktop.
  TessarineApplication app(argc, argv);
  ClearCacheDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ClearCacheDialogTest.moc"
