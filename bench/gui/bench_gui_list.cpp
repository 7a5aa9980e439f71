// The list at 100,000 rows: rows added through the recovery dialog's own
// path (names of about 20 characters, addresses of about 100), then each
// list action timed with the window painted afterwards, and the resident
// memory the rows cost above the idle window.
// Not a test: figures are printed only.

#include <cstdio>
#include <functional>
#include <random>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include "BenchClock.h"
#include "GuiBench.h"
#include "files/RecoveredRowsModel.h"
#include "recovery/RecoveryListener.h"
#include "recovery/U_get.h"
#include "shell/AppDir.h"
#include "shell/FileInfoList.h"
#include "shell/Settings.h"
#include "shell/TessarineApplication.h"
#include "shell/U_main.h"

namespace {

using tessarine::bench::BenchClock;

constexpr int kRows = 100000;
constexpr double kTargetMs = 100;

// Every pending event handled and the window painted.
void settle(QWidget& window) {
  QApplication::processEvents();
  window.repaint();
  QApplication::processEvents();
}

double timeMs(QWidget& window, const std::function<void()>& action) {
  const auto start = BenchClock::now();
  action();
  settle(window);
  return BenchClock::secondsSince(start) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  tessarine::TessarineApplication app(argc, argv);
  tessarine::bench::QuietDesktop desktop;
  app.setDesktop(&desktop);
  QTemporaryDir appFolder;
  tessarine::TfrmMain main(desktop, appFolder.path() + "/");
  main.show();
  settle(main);
  const QString folder = tessarine::defaultOutputFolder();
  QDir().mkpath(folder);
  tessarine::settings::writeFolder(folder);
  QImage picture(120, 90, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  picture.save(folder + "photo-small.png");
  settle(main);
  const double idle = tessarine::bench::residentMegabytes();

  // The rows, through the dialog's own listener, in the cache's order, and
  // the register in memory, as a run keeps them.
  std::mt19937 random(20261213);
  double added = 0;
  {
    tessarine::TgetForm dialog(main);
    tessarine::RecoveryListener& run = dialog;
    const auto start = BenchClock::now();
    for (int i = 0; i < kRows; ++i) {
      const QString name = i == kRows / 2 ? QStringLiteral("photo-small.png")
                                          : QStringLiteral("img%1-%2[1].jpg")
                                                .arg(random() % 1000000, 6, 10, QChar('0'))
                                                .arg(i, 6, 10, QChar('0'));
      const QString address =
          QStringLiteral("https://images.example.com/gallery/2024/holiday/photos/large/%1?"
                         "session=0123456789abcdef&w=1920")
              .arg(name);
      const QString record = tessarine::makeFileInfoRecord(name, ".jpg", 8192, address);
      tessarine::fileInfoList().append(record);
      run.fileRecovered(tessarine::RecoveredFile{name, name.mid(name.lastIndexOf('.')), 8192,
                                                 address, record, {}});
      if (i % 1000 == 0) QApplication::processEvents();
    }
    main.recoveredRows()->flushPending();
    settle(main);
    added = BenchClock::secondsSince(start);
  }
  tessarine::saveRegister(tessarine::registerPath(), tessarine::fileInfoList());
  settle(main);
  const double full = tessarine::bench::residentMegabytes();
  QTreeView& list = *main.RzListView();

  const double checkAll = timeMs(main, [&] { main.dg1Click(); });
  const double uncheckAll = timeMs(main, [&] { main.wef1Click(); });
  int photo = 0;
  while (main.recoveredRows()->row(photo).name() != QLatin1String("photo-small.png")) ++photo;
  const double select = timeMs(main, [&] {
    list.setCurrentIndex(main.recoveredRows()->index(photo, 0));
  });
  const bool previewed = !main.PreviewImage()->pixmap().isNull();
  const double scroll = timeMs(main, [&] { list.scrollToBottom(); });
  const bool atEnd = list.verticalScrollBar()->value() == list.verticalScrollBar()->maximum();
  main.dg1Click();
  settle(main);
  const double deleteAll = timeMs(main, [&] { main.RzToolButton4Click(); });
  const int left = main.recoveredRows()->rowCount();

  auto report = [](const char* name, double ms) {
    std::printf("gui_list_%s: %.1f ms (target under %.0f)%s\n", name, ms, kTargetMs,
                ms < kTargetMs ? "" : "  MISSED");
  };
  std::printf("gui_list_rows: %d rows added through the dialog in %.2f s\n", kRows, added);
  report("checked_all", checkAll);
  report("unchecked_all", uncheckAll);
  report("select_previewed_row", select);
  report("scroll_to_end", scroll);
  report("delete_checked_files_all_rows", deleteAll);
  std::printf("gui_list_memory_idle: %.1f MB\n", idle);
  std::printf("gui_list_memory_with_rows: %.1f MB (%.1f MB above idle; target at most 100)\n", full,
              full - idle);
  const bool sound = previewed && atEnd && left == 0;
  if (!sound)
    std::fprintf(stderr, "previewed %d, at the end %d, rows left %d\n", previewed, atEnd, left);
  return sound ? 0 : 1;
}
