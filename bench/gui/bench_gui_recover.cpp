// The window against the terminal program on the same cache: the graphics
// of a generated 40,000-entry Chromium simple cache (20,000 images of 8 KB,
// 20,000 small scripts), recovered by the real main window and recovery
// dialog on Qt's offscreen platform, driven as the tests drive them, and by
// `tessarine-cache recover`. Every round runs each side in a process of its
// own, so both start with the caches unopened. Also reports the longest
// time the window's event loop went unattended during the run.
// Not a test: figures are printed only.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>

#include "BenchClock.h"
#include "ChromiumSimpleGenerator.h"
#include "SyntheticBodies.h"
#include "WindowRound.h"

namespace {

using tessarine::bench::BenchClock;
using tessarine::bench::ChromiumSimpleGenerator;
using tessarine::bench::SyntheticBodies;

constexpr int kImages = 20000, kScripts = 20000;
constexpr const char* kGraphics = ".bmp,.gif,.jpg,.jpeg,.ico,.png";

void generate(const std::string& folder) {
  ChromiumSimpleGenerator gen(folder);
  SyntheticBodies bodies(20261213);
  const struct {
    const char* ext;
    const char* type;
    std::string magic;
  } images[] = {{"jpg", "image/jpeg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11)},
                {"png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                {"gif", "image/gif", std::string("GIF89a")}};
  for (int i = 0; i < kImages; ++i) {
    const auto& t = images[i % 3];
    const std::string url = "https://img" + std::to_string(i % 5) + ".example.com/p/" +
                            std::to_string(i / 100) + "/photo-" + std::to_string(i) + "." + t.ext;
    gen.add({url, t.type, ""}, bodies.binary(t.magic, 8 * 1024));
  }
  for (int i = 0; i < kScripts; ++i)
    gen.add({"https://static.example.com/js/app-" + std::to_string(i) + ".js",
             "application/javascript", ""},
            bodies.text(bodies.between(500, 3000)));
  if (!gen.finish()) std::exit(1);
}

double childCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--gui-round")
    return tessarine::bench::windowRecoveryRound({argv[2]}, QString::fromLocal8Bit(argv[3]), argc,
                                                 argv);

  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  char tmpl[] = "/tmp/bench_gui_recover_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const QString root = QString::fromLocal8Bit(tmpl);
  const QString cache = root + "/Cache_Data";
  auto start = BenchClock::now();
  generate(cache.toStdString());
  std::system("sync");
  std::printf("gui_recover_generate: %.1f s (%d entries, %d images)\n",
              BenchClock::secondsSince(start), kImages + kScripts, kImages);

  std::vector<double> cli, cliCpu, gui, guiCpu, gaps, ratios, cpuRatios;
  int code = 0;
  for (int round = 1; round <= rounds; ++round) {
    const QString out = root + QStringLiteral("/cli%1").arg(round);
    const QString appFolder = root + QStringLiteral("/app%1").arg(round);
    auto terminalSide = [&] {
      const double cpu = childCpuSeconds();
      const auto began = BenchClock::now();
      QProcess terminal;
      terminal.setStandardOutputFile(QProcess::nullDevice());
      terminal.start(QStringLiteral(TESSARINE_CACHE_TOOL),
                     {"recover", "--ext", kGraphics, "--out", out, "--cache", cache});
      terminal.waitForFinished(-1);
      cli.push_back(BenchClock::secondsSince(began));
      cliCpu.push_back(childCpuSeconds() - cpu);
      std::system("sync");
    };
    auto windowSide = [&] {
      const double cpu = childCpuSeconds();
      QProcess window;
      window.start(QCoreApplication::applicationFilePath(), {"--gui-round", cache, appFolder});
      window.waitForFinished(-1);
      guiCpu.push_back(childCpuSeconds() - cpu);
      const QList<QByteArray> fields = window.readAllStandardOutput().trimmed().split(' ');
      if (window.exitCode() != 0 || fields.size() < 4) {
        std::fprintf(stderr, "the window's round failed: %s\n",
                     window.readAllStandardError().constData());
        return false;
      }
      gui.push_back(fields[0].toDouble());
      gaps.push_back(fields[1].toDouble());
      if (fields[2].toInt() != kImages) {
        std::fprintf(stderr, "the window listed %d rows, expected %d\n", fields[2].toInt(), kImages);
        code = 1;
      }
      std::system("sync");
      return true;
    };
    // Each side goes first every other round, into a file system left as
    // the round before found it.
    bool windowRan = true;
    if (round % 2) {
      terminalSide();
      windowRan = windowSide();
    } else {
      windowRan = windowSide();
      terminalSide();
    }
    if (!windowRan) {
      code = 1;
      break;
    }
    ratios.push_back(gui.back() / cli.back());
    cpuRatios.push_back(guiCpu.back() / cliCpu.back());
    std::printf("gui_recover_round_%d: window %.3f s (process cpu %.3f s), terminal %.3f s "
                "(cpu %.3f s), ratio %.2f, cpu ratio %.2f, longest unanswered %.3f s%s\n",
                round, gui.back(), guiCpu.back(), cli.back(), cliCpu.back(), ratios.back(),
                cpuRatios.back(), gaps.back(), round % 2 ? "" : " (window first)");
    std::system(("rm -rf '" + out.toStdString() + "' '" + appFolder.toStdString() + "'; sync").c_str());
  }
  if (!gui.empty()) {
    std::printf("gui_recover_window: %.3f s (median)\n", BenchClock::median(gui));
    std::printf("gui_recover_terminal: %.3f s (median)\n", BenchClock::median(cli));
    std::printf("gui_recover_vs_terminal: %.2f (median of the rounds' ratios; target at most 1.5)\n",
                BenchClock::median(ratios));
    std::printf("gui_recover_cpu_vs_terminal: %.2f (whole processes, the window's start-up included)\n",
                BenchClock::median(cpuRatios));
    std::printf("gui_recover_longest_unanswered: %.3f s (worst round; target at most 0.2)\n",
                *std::max_element(gaps.begin(), gaps.end()));
  }
  std::system(("rm -rf '" + root.toStdString() + "'").c_str());
  return code;
}
