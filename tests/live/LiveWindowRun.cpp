// The window's recovery over the caches $TESSARINE_CACHE names, driven as a
// person drives it: Graphics ticked, Get File Now, Start... in the dialog.
// Built only for scripts/test-live, which points it at the caches of
// browsers that keep writing them and then checks every file against the
// bytes the site sent; this program checks what the window itself claims.
//
// TESSARINE_LIVE_APP names a fresh folder for the window's state files: the
// copies land in its GetFiles/ and the register in its GetFileInfo.ini.

#include <QDir>
#include <QPushButton>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include "files/RecoveredRowsModel.h"
#include "filetypes/FileTypeTree.h"
#include "recovery/U_get.h"
#include "shell/AppDir.h"
#include "shell/FileInfoList.h"
#include "shell/TessarineApplication.h"
#include "shell/U_main.h"
#include "support/RecordingDesktop.h"

using namespace tessarine;

class LiveWindowRun : public QObject {
  Q_OBJECT
 private slots:
  void graphicsFromCachesBeingWritten() {
    const QString app = qEnvironmentVariable("TESSARINE_LIVE_APP");
    QVERIFY2(!app.isEmpty(), "TESSARINE_LIVE_APP must name the window's folder");
    QVERIFY2(!qEnvironmentVariable("TESSARINE_CACHE").isEmpty(),
             "TESSARINE_CACHE must name the caches to read");
    QVERIFY(QDir().mkpath(app));

    test::RecordingDesktop desktop;
    // An exception escaping a handler becomes an error box, as in the program.
    static_cast<TessarineApplication*>(QCoreApplication::instance())->setDesktop(&desktop);
    TfrmMain main(desktop, app + "/");
    main.show();
    QApplication::processEvents();
    if (main.RzCheckTree()->checkState(1) != 2)
      main.RzCheckTree()->toggleItem(main.RzCheckTree()->itemOfLine(1));  // Graphics

    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TgetForm*>(QApplication::activeModalWidget());
      if (!dialog) return;
      sawDialog = true;
      QTest::mouseClick(dialog->okRzBitBtn(), Qt::LeftButton);
      // Still open means the run failed: the box says why.
      if (dialog->isVisible()) dialog->reject();
    });
    main.RzToolButton1Click();
    static_cast<TessarineApplication*>(QCoreApplication::instance())->setDesktop(nullptr);
    QVERIFY(sawDialog);

    // One box, the total, and nothing else (an error would be a second).
    QStringList texts;
    for (const auto& box : desktop.boxes) texts << box.caption + ": " + box.text;
    QVERIFY2(desktop.boxes.size() == 1, qPrintable(texts.join(" | ")));
    QCOMPARE(desktop.boxes[0].caption, QStringLiteral("Completed!"));
    const QStringList records = readRegister(appDir() + "GetFileInfo.ini");
    QCOMPARE(desktop.boxes[0].text, QStringLiteral("Total get: %1 files.").arg(records.size()));

    // The list shows exactly the register's files, each there at its size.
    const RecoveredRowsModel* rows = main.recoveredRows();
    QCOMPARE(rows->pendingCount(), 0);
    QCOMPARE(rows->rowCount(), records.size());
    QSet<QString> listed;
    for (int i = 0; i < rows->rowCount(); ++i) listed.insert(rows->row(i).name());
    const QString folder = appDir() + "GetFiles/";
    QSet<QString> registered;
    for (const QString& record : records) {
      const FileInfoFields f = splitFileInfoRecord(record);
      registered.insert(f.name);
      const QFileInfo copy(folder + f.name);
      QVERIFY2(copy.isFile(), qPrintable("listed but missing: " + record));
      QVERIFY2(QString::number(copy.size()) == f.size, qPrintable("size differs: " + record));
    }
    QCOMPARE(listed, registered);
    QCOMPARE(registered.size(), records.size());  // no name twice
    std::printf("window recovered %lld files\n", static_cast<long long>(records.size()));
  }
};

int main(int argc, char** argv) {
  TessarineApplication app(argc, argv);
  LiveWindowRun run;
  return QTest::qExec(&run, argc, argv);
}

#include "LiveWindowRun.moc"
