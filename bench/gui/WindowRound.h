#pragma once

// One recovery of the graphics through the real main window and recovery
// dialog on Qt's offscreen platform, driven as the tests drive them: run in
// a process of its own, so the caches start unopened and the process's
// peak memory is the window's.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include "BenchClock.h"
#include "GuiBench.h"
#include "files/RecoveredRowsModel.h"
#include "filetypes/FileTypeTree.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/U_get.h"
#include "browsercache/io/ParallelReads.h"
#include "shell/TessarineApplication.h"
#include "shell/U_main.h"

namespace tessarine::bench {

// Recovers the file types of the tree's `lines` (by default Graphics) from
// `caches` into the window's default folder under `appFolder` and prints
// "<seconds> <longest unanswered seconds> <rows> <the closing box's text>"
// on one line; the exit code.
inline int windowRecoveryRound(const std::vector<std::string>& caches, const QString& appFolder,
                               int argc, char** argv, const std::vector<int>& lines = {1}) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  browsercache::useOneMallocArena();  // as the program's main() does
  TessarineApplication app(argc, argv);
  QuietDesktop desktop;
  app.setDesktop(&desktop);
  urlcache::setCacheFolders(caches);
  QDir().mkpath(appFolder);
  TfrmMain main(desktop, appFolder + "/");
  main.show();
  QApplication::processEvents();
  for (const int line : lines)
    if (main.RzCheckTree()->checkState(line) != 2)
      main.RzCheckTree()->toggleItem(main.RzCheckTree()->itemOfLine(line));

  PumpGapProbe probe;
  BenchClock::TimePoint started{}, ended{};
  desktop.onBox = [&] {
    if (ended == BenchClock::TimePoint{}) ended = BenchClock::now();
    probe.stop();
  };
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TgetForm*>(QApplication::activeModalWidget());
    if (!dialog) std::exit(3);
    dialog->overRzCheckBox()->setChecked(false);
    probe.start();
    started = BenchClock::now();
    dialog->okRzBitBtn()->click();
  });
  main.RzToolButton1Click();
  const double seconds = std::chrono::duration<double>(ended - started).count();
  std::printf("%.3f %.3f %d %s\n", seconds, probe.longestSeconds(),
              main.recoveredRows()->rowCount(), desktop.lastText.toUtf8().constData());
  return 0;
}

}  // namespace tessarine::bench
