// The preview on large pictures: selecting, one after the other, 100 rows
// each of 24-megapixel baseline and progressive JPEGs (quality 90, 4:2:0),
// 12-megapixel PNGs, 1920x1080 WebPs and 1920x1080 AVIFs (8- and 10-bit),
// each selection timed until its preview is shown, and the peak resident
// memory above the idle window. Then 50 more rows of each, a selection
// every 120 ms as a person moving through the list and looking at each
// picture: the time until each is shown, which the picture decoded ahead
// shortens. The pictures are made by a child process (this program with
// --make), so the measured process only shows them; a few distinct
// pictures of each kind stand under many names. Beside each kind, in the
// same run, Qt's own reader alone (as the preview read these pictures
// before), asked for the same fitted size, with CPU time per picture.
// Not a test: figures are printed only.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include "BenchClock.h"
#include "GuiBench.h"
#include "files/PreviewFit.h"
#include "files/RecoveredRowsModel.h"
#include "shell/Settings.h"
#include "shell/TessarineApplication.h"
#include "shell/U_main.h"

namespace {

using tessarine::bench::BenchClock;

constexpr int kRowsBackToBack = 100;
constexpr int kRowsPaced = 50;
constexpr int kRowsPerKind = kRowsBackToBack + kRowsPaced;
constexpr int kPaceMs = 120;
constexpr int kDistinct = 4;
constexpr double kTargetMs = 50;

struct Kind {
  const char* name;  // also the file names' stem
  const char* ext;
  QSize size;
};
const Kind kKinds[] = {{"jpeg-baseline", "jpg", {6000, 4000}},
                       {"jpeg-progressive", "jpg", {6000, 4000}},
                       {"png", "png", {4000, 3000}},
                       {"webp", "webp", {1920, 1080}},
                       {"avif-8bit", "avif", {1920, 1080}},
                       {"avif-10bit", "avif", {1920, 1080}}};

// A photograph's stand-in: soft gradients with some detail, different for
// each seed.
QImage picture(QSize size, int seed) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, size.width(), size.height());
  g.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 160, 230));
  g.setColorAt(1, QColor::fromHsv((seed * 70 + 140) % 360, 200, 90));
  p.fillRect(image.rect(), g);
  std::srand(unsigned(seed));
  for (int i = 0; i < 400; ++i) {
    p.setPen(QPen(QColor::fromHsv(std::rand() % 360, 200, 200), 1 + std::rand() % 12));
    p.drawLine(std::rand() % size.width(), std::rand() % size.height(),
               std::rand() % size.width(), std::rand() % size.height());
  }
  return image;
}

// Makes kDistinct pictures of every kind in `folder` and links each under
// kRowsPerKind names.
int make(const QString& folder) {
  for (const Kind& kind : kKinds) {
    for (int d = 0; d < kDistinct; ++d) {
      const QString first = QStringLiteral("%1/%2-%3.%4").arg(folder, kind.name).arg(d).arg(kind.ext);
      const QImage image = picture(kind.size, d + 7 * int(&kind - kKinds));
      const QString stem(kind.name);
      bool made = false;
      if (stem.startsWith("avif")) {
        const QString png = folder + "/source.png";
        image.save(png, "png", 100);
        QProcess encoder;
        encoder.setStandardOutputFile(QProcess::nullDevice());
        encoder.start("avifenc", {"-s", "8", "-d", stem.endsWith("10bit") ? "10" : "8", "-y", "420",
                                  png, first});
        made = encoder.waitForFinished(-1) && encoder.exitCode() == 0;
        QFile::remove(png);
      } else {
        QImageWriter writer(first, stem == "png" ? "png" : stem == "webp" ? "webp" : "jpeg");
        if (stem.startsWith("jpeg")) writer.setQuality(90);
        if (stem == "webp") writer.setQuality(80);
        if (stem == "jpeg-progressive") writer.setProgressiveScanWrite(true);
        made = writer.write(image);
      }
      if (!made) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(first));
        return 1;
      }
      for (int copy = d + kDistinct; copy < kRowsPerKind; copy += kDistinct) {
        const QString name = QStringLiteral("%1/%2-%3.%4").arg(folder, kind.name).arg(copy).arg(kind.ext);
        if (::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()) != 0 &&
            !QFile::copy(first, name))
          return 1;
      }
    }
  }
  return 0;
}

double peakResidentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024;
  return 0;
}

// Starts the peak resident memory afresh from what is resident now.
void resetPeakResident() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && QByteArray(argv[1]) == "--make") {
    QGuiApplication app(argc, argv);
    return make(QString::fromLocal8Bit(argv[2]));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  tessarine::TessarineApplication app(argc, argv);
  QTemporaryDir pictures, appFolder;
  auto start = BenchClock::now();
  if (QProcess::execute(QCoreApplication::applicationFilePath(), {"--make", pictures.path()}) != 0)
    return 1;
  std::printf("preview_make_pictures: %.1f s (in a child process)\n", BenchClock::secondsSince(start));

  tessarine::bench::QuietDesktop desktop;
  app.setDesktop(&desktop);
  tessarine::TfrmMain main(desktop, appFolder.path() + "/");
  main.show();
  QApplication::processEvents();
  tessarine::settings::writeFolder(pictures.path());
  for (const Kind& kind : kKinds)
    for (int i = 0; i < kRowsPerKind; ++i) {
      const QString name = QStringLiteral("%1-%2.%3").arg(kind.name).arg(i).arg(kind.ext);
      main.addRecoveredRow(name, QStringLiteral(".") + kind.ext, "1KB", "http://h/" + name,
                           name);
    }
  main.repaint();
  QApplication::processEvents();
  const double idle = tessarine::bench::residentMegabytes();

  // Selects `count` rows of the kind from `first` on, waiting `pauseMs`
  // after each shown picture; the times until each is shown, in ms.
  int code = 0;
  auto selectRows = [&](int first, int count, int pauseMs) {
    std::vector<double> times;
    for (int row = first; row < first + count; ++row) {
      const auto began = BenchClock::now();
      main.RzListView()->setCurrentIndex(main.recoveredRows()->index(row, 0));
      main.PreviewImage()->repaint();
      QApplication::processEvents();
      times.push_back(BenchClock::secondsSince(began) * 1000);
      if (main.PreviewImage()->pixmap().isNull()) {
        std::fprintf(stderr, "%s: no preview (%s)\n", qPrintable(main.recoveredRows()->row(row).name()),
                     qPrintable(main.PreviewReason()->toolTip()));
        code = 1;
        break;
      }
      const auto shown = BenchClock::now();
      while (BenchClock::secondsSince(shown) * 1000 < pauseMs) {
        QApplication::processEvents();
        ::usleep(2000);
      }
    }
    return times;
  };
  struct Figures {
    double median, p95;
  };
  auto figures = [](const std::vector<double>& times) {
    return Figures{percentile(times, 0.5), percentile(times, 0.95)};
  };
  // The kind's first row in list order, as a user moving down the list
  // meets them.
  auto firstRowOf = [&](const Kind& kind) {
    const QString prefix = QStringLiteral("%1-").arg(kind.name);
    int first = 0;
    while (!main.recoveredRows()->row(first).name().startsWith(prefix)) ++first;
    return first;
  };
  // Qt's reader alone on the same files first, as the preview read them
  // before (it has no AVIF reader); its peak memory is not the preview's.
  struct QtReader {
    std::vector<double> times;
    double cpu = 0;  // ms a picture
  };
  std::vector<QtReader> qtReader;
  for (const Kind& kind : kKinds) {
    QtReader& qt = qtReader.emplace_back();
    if (QString(kind.name).startsWith("avif")) continue;
    const double cpu = BenchClock::cpuSeconds();
    const int first = firstRowOf(kind);
    for (int row = first; row < first + kRowsBackToBack; ++row) {
      const auto began = BenchClock::now();
      QImageReader reader(pictures.path() + u'/' + main.recoveredRows()->row(row).name());
      const QSize natural = reader.size();
      reader.setScaledSize(tessarine::previewFit(natural.width(), natural.height()).size());
      if (reader.read().isNull()) code = 1;
      qt.times.push_back(BenchClock::secondsSince(began) * 1000);
    }
    qt.cpu = (BenchClock::cpuSeconds() - cpu) * 1000 / kRowsBackToBack;
  }
  resetPeakResident();

  for (const Kind& kind : kKinds) {
    const int first = firstRowOf(kind);
    const double cpu = BenchClock::cpuSeconds();
    const std::vector<double> times = selectRows(first, kRowsBackToBack, 0);
    const double cpuPerSelection = (BenchClock::cpuSeconds() - cpu) * 1000 / kRowsBackToBack;
    const Figures f = figures(times);
    std::printf("preview_%s: median %.1f ms, 95th percentile %.1f ms, first %.1f ms, CPU %.1f ms a selection (%dx%d; target under %.0f)%s\n",
                kind.name, f.median, f.p95, times.empty() ? 0 : times.front(), cpuPerSelection,
                kind.size.width(), kind.size.height(), kTargetMs, f.median < kTargetMs ? "" : "  MISSED");
    const QtReader& qt = qtReader[&kind - kKinds];
    if (!qt.times.empty()) {
      const Figures q = figures(qt.times);
      std::printf("preview_%s_qt_reader: median %.1f ms, 95th percentile %.1f ms, CPU %.1f ms a picture; preview/Qt: %.2f, CPU %.2f\n",
                  kind.name, q.median, q.p95, qt.cpu, f.median / q.median, cpuPerSelection / qt.cpu);
    }
    const Figures paced = figures(selectRows(first + kRowsBackToBack, kRowsPaced, kPaceMs));
    std::printf("preview_%s_paced: median %.1f ms, 95th percentile %.1f ms (a selection every %d ms)\n",
                kind.name, paced.median, paced.p95, kPaceMs);
  }
  const double peak = peakResidentMegabytes() - idle;
  std::printf("preview_peak_memory: %.1f MB above the idle window (%.1f MB; target at most 80)%s\n",
              peak, idle, peak <= 80 ? "" : "  MISSED");
  return code;
}
