// Tessarine at a browser cache's full size: IE (several index.dat
// containers), Chromium simple cache and Firefox cache2 caches of 10,000,
// 100,000 and 1,000,000 entries with small bodies, a tenth of them images,
// read by the real terminal program (count, list, recover --kind graphics),
// each command a child process on caches it opens afresh, and recovered
// from through the window on Qt's offscreen platform. Wall and CPU time
// and peak memory of each child, and how time and memory grow with the
// entries. Not a test: figures are printed only; the exit code says
// whether every run worked and read every entry.
//
// The caches are generated once under SCALE_ROOT (default
// /tmp/tessarine-scale), a marker file beside each complete one, and kept
// for the next run. SCALE_SIZES=10000,100000 picks the sizes, SCALE_WINDOW=0
// leaves the window out.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include "BenchClock.h"
#include "ChildRun.h"
#include "ChromiumSimpleGenerator.h"
#include "FirefoxCache2Generator.h"
#include "MsieIndexGenerator.h"
#include "StoreBench.h"
#include "SyntheticBodies.h"
#include "WindowRound.h"
#include "filetypes/BuiltInFileTypes.h"

namespace {

namespace fs = std::filesystem;
using tessarine::bench::BenchClock;
using tessarine::bench::ChildRun;

// Budgets of peak memory at 1,000,000 entries, in MB of 10^6 bytes.
constexpr double kTerminalBudgetMB = 300, kWindowBudgetMB = 600;
constexpr int kBudgetEntries = 1000000;
// Bodies of a few hundred bytes to 2 KB.
constexpr std::size_t kBodyMin = 300, kBodyMax = 2048;
// WinINet caps a container; the generator fits about 60,000 entries in one.
constexpr int kIeContainerEntries = 50000, kIeMinContainers = 4;
// What one generated entry of one store takes on disk at most (a block, its
// share of the index files), and one recovered copy: for the room check.
constexpr double kDiskBytesPerEntry = 4096 + 300, kDiskBytesPerCopy = 4096;

// A generated cache: its folders (one --cache each) and what it holds.
struct Generated {
  std::vector<std::string> folders;
  long long entries = 0, graphics = 0;
  double seconds = 0;       // the generation's, when it ran
  double diskMB = 0;        // allocated blocks under its folder
  bool reused = false;
};

// The mix's add for stores that keep no plain copy beside the cache.
template <typename Store>
struct BodyOnly {
  using Response = typename Store::Response;
  Store& store;
  std::string add(const Response& r, const std::string& body, bool) { return store.add(r, body); }
};

tessarine::bench::StoreBenchShape smallBodies(int entries) {
  tessarine::bench::StoreBenchShape shape;
  shape.entries = entries;
  shape.imagesPerTen = 1;
  shape.imageMin = shape.textMin = kBodyMin;
  shape.imageMax = shape.textMax = kBodyMax;
  return shape;
}

double allocatedMB(const std::string& folder) {
  unsigned long long bytes = 0;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(folder, ec)) {
    struct stat st {};
    if (::lstat(f.path().c_str(), &st) == 0) bytes += static_cast<unsigned long long>(st.st_blocks) * 512;
  }
  return double(bytes) / 1e6;
}

// The copies under `folder`, the run's register left out.
long long copiesUnder(const std::string& folder) {
  long long n = 0;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(folder, ec))
    n += f.is_regular_file(ec) && f.path().filename() != "GetFileInfo.ini";
  return n;
}

// The window's tree lines of what `recover --kind graphics` takes: the
// Graphics group and the newer one of WebP, AVIF and SVG.
std::vector<int> graphicsLines() {
  std::vector<int> lines;
  const auto& rows = tessarine::builtInFileTypes();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].caption == QLatin1String("Graphics") || rows[i].caption == QLatin1String("More graphics"))
      lines.push_back(static_cast<int>(i));
  return lines;
}

std::vector<std::string> ieFolders(const std::string& dir, int entries) {
  const int containers =
      std::max(kIeMinContainers, (entries + kIeContainerEntries - 1) / kIeContainerEntries);
  std::vector<std::string> folders;
  for (int c = 0; c < containers; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "/container%02d/Content.IE5", c);
    folders.push_back(dir + name);
  }
  return folders;
}

// Writes the store's cache under `dir`; its folders and counts.
using Generate = std::function<bool(const std::string& dir, int entries, Generated*)>;

bool generateIe(const std::string& dir, int entries, Generated* g) {
  using tessarine::bench::MsieIndexGenerator;
  constexpr int kPictureEvery = 10;
  g->folders = ieFolders(dir, entries);
  const int containers = static_cast<int>(g->folders.size());
  tessarine::bench::SyntheticBodies bodies(20261216);
  const std::string gif("GIF89a");
  int first = 0;
  for (int c = 0; c < containers; ++c) {
    MsieIndexGenerator::Options o;
    o.entries = entries / containers + (c < entries % containers);
    o.pictureEvery = kPictureEvery;
    o.first = first;
    o.body = [&](int i) {
      const std::size_t size = bodies.between(kBodyMin, kBodyMax);
      if (MsieIndexGenerator::isPicture(i, kPictureEvery)) {
        ++g->graphics;
        return bodies.binary(gif, size);
      }
      return bodies.text(size);
    };
    if (!MsieIndexGenerator::write(g->folders[static_cast<std::size_t>(c)], o)) return false;
    first += o.entries;
  }
  g->entries = first;
  return true;
}

bool generateChromium(const std::string& dir, int entries, Generated* g) {
  using tessarine::bench::ChromiumSimpleGenerator;
  g->folders = {dir + "/Cache_Data"};
  ChromiumSimpleGenerator store(g->folders[0]);
  BodyOnly<ChromiumSimpleGenerator> gen{store};
  const auto shape = smallBodies(entries);
  g->entries = static_cast<long long>(tessarine::bench::generateStoreMix(gen, shape, 20261217).size());
  g->graphics = shape.images();
  return store.finish();
}

bool generateFirefox(const std::string& dir, int entries, Generated* g) {
  using tessarine::bench::FirefoxCache2Generator;
  g->folders = {dir + "/cache2"};
  FirefoxCache2Generator store(g->folders[0]);
  BodyOnly<FirefoxCache2Generator> gen{store};
  const auto shape = smallBodies(entries);
  g->entries = static_cast<long long>(tessarine::bench::generateStoreMix(gen, shape, 20261218).size());
  g->graphics = shape.images();
  return store.finish();
}

// The cache of `entries` its marker under `dir` describes, when a complete
// generation left one.
bool readMarker(const std::string& dir, int entries, Generated* g) {
  *g = {};
  std::ifstream in(dir + "/generated");
  if (!in) return false;
  int folders = 0;
  in >> g->entries >> g->graphics >> g->seconds >> g->diskMB >> folders;
  std::string f;
  for (int i = 0; i < folders && in >> std::quoted(f); ++i) g->folders.push_back(f);
  if (in && static_cast<int>(g->folders.size()) == folders && g->entries == entries) return true;
  *g = {};
  return false;
}

// The store's cache of `entries` under `dir`: the one a complete earlier
// generation left, else generated anew in a child process. A child this
// process starts later reports as its peak at least what this process held
// when it started it (Linux counts the copy a fork makes), so this process
// never holds a generated cache.
bool ensureGenerated(const std::string& dir, int entries, const Generate& generate, Generated* g) {
  if (readMarker(dir, entries, g)) {
    g->reused = true;
    return true;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    const auto start = BenchClock::now();
    Generated made;
    if (!generate(dir, entries, &made) || made.entries != entries) std::_Exit(1);
    std::system("sync");
    made.seconds = BenchClock::secondsSince(start);
    made.diskMB = allocatedMB(dir);
    std::ofstream out(dir + "/generated");
    out << made.entries << ' ' << made.graphics << ' ' << made.seconds << ' ' << made.diskMB << ' '
        << made.folders.size();
    for (const std::string& f : made.folders) out << ' ' << std::quoted(f);
    out << '\n';
    out.close();
    std::_Exit(out ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return false;
  return readMarker(dir, entries, g);
}

std::vector<int> sizesWanted() {
  std::vector<int> sizes;
  const char* env = std::getenv("SCALE_SIZES");
  std::stringstream in(env && *env ? env : "10000,100000,1000000");
  for (std::string item; std::getline(in, item, ',');)
    if (const int n = std::atoi(item.c_str()); n > 0) sizes.push_back(n);
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

double freeMB(const std::string& path) {
  struct statvfs v {};
  if (::statvfs(path.c_str(), &v) != 0) return 0;
  return double(v.f_bavail) * double(v.f_frsize) / 1e6;
}

// Every file of the cache read once, so each command finds it in memory as
// the one before did.
double warm(const Generated& g) {
  const auto start = BenchClock::now();
  for (const std::string& f : g.folders)
    std::system(("find '" + f + "' -type f -print0 | xargs -0 cat >/dev/null").c_str());
  return BenchClock::secondsSince(start);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Least-squares slope of log y against log x: 1.0 is proportional.
double exponent(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = double(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double lx = std::log(x[i]), ly = std::log(y[i]);
    sx += lx;
    sy += ly;
    sxx += lx * lx;
    sxy += lx * ly;
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

struct Measured {
  double seconds = 0, cpu = 0, peakMB = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--window-round")
    return tessarine::bench::windowRecoveryRound({argv + 3, argv + argc},
                                                 QString::fromLocal8Bit(argv[2]), argc, argv,
                                                 graphicsLines());

  QCoreApplication app(argc, argv);
  const std::vector<int> sizes = sizesWanted();
  const char* rootEnv = std::getenv("SCALE_ROOT");
  const std::string root = rootEnv && *rootEnv ? rootEnv : "/tmp/tessarine-scale";
  const bool window = !std::getenv("SCALE_WINDOW") || std::string(std::getenv("SCALE_WINDOW")) != "0";
  const std::string tool = TESSARINE_CACHE_TOOL;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::error_code ec;
  fs::create_directories(root, ec);

  const struct {
    const char* name;
    Generate generate;
  } stores[] = {{"ie", generateIe}, {"chromium", generateChromium}, {"firefox", generateFirefox}};
  const char* const commands[] = {"count", "list", "recover", "window"};

  int code = 0;
  // Per store and command, the figures of each size measured.
  std::map<std::string, std::map<int, Measured>> figures;
  double diskMB = 0;

  // What the terminal program costs by itself: count over an empty folder.
  {
    const std::string empty = root + "/empty";
    fs::create_directories(empty, ec);
    const ChildRun r = ChildRun::run({tool, "count", "--cache", empty}, "/dev/null");
    std::printf("scale_terminal_start_up: %.3f s (cpu %.3f s, %.1f MB peak RSS; count of an empty "
                "folder)\n", r.seconds, r.cpuSeconds(), r.peakMB);
  }

  for (const int n : sizes) {
    const std::string sizeDir = root + "/" + std::to_string(n);
    // Room for what is not generated yet.
    int missing = 0;
    for (const auto& s : stores) missing += !fs::exists(sizeDir + "/" + s.name + "/generated");
    const double needMB =
        (missing * double(n) * kDiskBytesPerEntry + double(n) / 10 * kDiskBytesPerCopy) / 1e6;
    const double haveMB = freeMB(root);
    if (needMB > haveMB) {
      std::printf("scale_%d: not run: needs about %.1f GB under %s, %.1f GB free\n", n,
                  needMB / 1e3, root.c_str(), haveMB / 1e3);
      code = 1;
      continue;
    }
    for (const auto& s : stores) {
      const std::string tag = std::string("scale_") + s.name + "_" + std::to_string(n);
      Generated g;
      if (!ensureGenerated(sizeDir + "/" + s.name, n, s.generate, &g)) {
        std::printf("%s_generate: FAILED\n", tag.c_str());
        code = 1;
        continue;
      }
      std::printf("%s_generate: %.1f s (%lld entries, %lld images, %.0f MB on disk in %zu "
                  "folders%s)\n", tag.c_str(), g.seconds, g.entries, g.graphics, g.diskMB,
                  g.folders.size(), g.reused ? "; generated earlier, reused" : "");
      std::fflush(stdout);
      diskMB += g.diskMB;
      std::printf("%s_warm_read: %.1f s (every cache file read once, untimed below)\n",
                  tag.c_str(), warm(g));

      std::vector<std::string> caches;
      for (const std::string& f : g.folders) {
        caches.push_back("--cache");
        caches.push_back(f);
      }
      const std::string out = root + "/out", app = root + "/app", said = root + "/said";
      for (const char* command : commands) {
        const std::string what = command;
        if (what == "window" && !window) continue;
        fs::remove_all(out, ec);
        fs::remove_all(app, ec);
        std::vector<std::string> args;
        std::string stdoutPath = said;
        double budget = kTerminalBudgetMB;
        if (what == "window") {
          args = {self, "--window-round", app};
          args.insert(args.end(), g.folders.begin(), g.folders.end());
          budget = kWindowBudgetMB;
        } else {
          args = {tool, command};
          if (what == "recover") args.insert(args.end(), {"--kind", "graphics", "--out", out});
          args.insert(args.end(), caches.begin(), caches.end());
          if (what == "list") stdoutPath = "/dev/null";
        }
        const ChildRun r = ChildRun::run(args, stdoutPath);
        const std::string told = readAll(said);
        fs::remove(said, ec);

        // Read in full: every entry counted, every image copied or listed.
        std::string check;
        if (!r.ok()) {
          check = "FAILED, exit " + std::to_string(r.exitCode);
        } else if (what == "count") {
          const long long counted = std::atoll(told.c_str());
          check = std::to_string(counted) + " counted";
          if (counted != g.entries) check += ", NOT the " + std::to_string(g.entries) + " generated";
        } else if (what == "recover") {
          const long long copied = copiesUnder(out);
          const std::size_t at = told.find("Total get: ");
          const long long total = at == std::string::npos ? -1 : std::atoll(told.c_str() + at + 11);
          std::ostringstream c;
          c << copied << " files copied, " << std::fixed;
          c.precision(0);
          c << allocatedMB(out) << " MB";
          check = c.str();
          if (copied != g.graphics || total != copied)
            check += ", NOT the " + std::to_string(g.graphics) + " images (said " +
                     std::to_string(total) + ")";
        } else if (what == "window") {
          std::istringstream line(told);
          double seconds = 0, gap = 0;
          long long rows = 0;
          line >> seconds >> gap >> rows;
          std::ostringstream c;
          c << rows << " rows, " << copiesUnder(app + "/GetFiles") << " files copied; recovery "
            << seconds << " s, longest unanswered " << gap << " s";
          check = c.str();
          if (rows != g.graphics) check += ", NOT the " + std::to_string(g.graphics) + " images";
        } else {
          check = "report to /dev/null";
        }
        if (!r.ok() || check.find("NOT") != std::string::npos) code = 1;
        fs::remove_all(out, ec);
        fs::remove_all(app, ec);

        const std::string name = tag + "_" + what;
        std::printf("%s: %.0f entries/s (%.3f s wall, cpu %.3f s: user %.3f, sys %.3f; %s)\n",
                    name.c_str(), double(g.entries) / r.seconds, r.seconds, r.cpuSeconds(),
                    r.userSeconds, r.systemSeconds, check.c_str());
        std::printf("%s_peak_rss: %.1f MB (budget %.0f MB at %d entries%s)\n", name.c_str(),
                    r.peakMB, budget, kBudgetEntries,
                    n < kBudgetEntries ? ""
                    : r.peakMB <= budget ? ", within it"
                                         : ", OVER it");
        std::fflush(stdout);
        if (r.ok()) figures[std::string(s.name) + "_" + what][n] = {r.seconds, r.cpuSeconds(), r.peakMB};
      }
    }
  }

  // How each command grows with the entries.
  for (const auto& [key, bySize] : figures) {
    if (bySize.size() < 2) continue;
    std::vector<double> x, wall, cpu, peak;
    for (const auto& [n, m] : bySize) {
      x.push_back(n);
      wall.push_back(m.seconds);
      cpu.push_back(m.cpu);
      peak.push_back(m.peakMB);
    }
    const int lo = bySize.begin()->first, hi = bySize.rbegin()->first;
    std::string sizesText;
    for (const auto& [n, m] : bySize) sizesText += (sizesText.empty() ? "" : ",") + std::to_string(n);
    std::printf("scale_fit_%s_exponent: %.2f wall, %.2f cpu (least squares of log seconds "
                "against log entries over %s; 1.0 is proportional)\n",
                key.c_str(), exponent(x, wall), exponent(x, cpu), sizesText.c_str());
    for (const auto& [n, m] : bySize) {
      if (n == hi) continue;
      std::printf("scale_fit_%s_per_entry_%d_vs_%d: %.2f wall, %.2f cpu (seconds per entry, "
                  "1.0 is proportional)\n", key.c_str(), hi, n,
                  (bySize.at(hi).seconds / hi) / (m.seconds / n),
                  (bySize.at(hi).cpu / hi) / (m.cpu / n));
    }
    std::printf("scale_fit_%s_peak_rss_growth: %.0f bytes per entry (from %d to %d entries: "
                "%.1f to %.1f MB)\n", key.c_str(),
                (bySize.at(hi).peakMB - bySize.at(lo).peakMB) * 1e6 / double(hi - lo), lo, hi,
                bySize.at(lo).peakMB, bySize.at(hi).peakMB);
  }
  std::printf("scale_disk: %.0f MB (the caches of the sizes run, kept under %s for the next run; "
              "%.1f GB free)\n", diskMB, root.c_str(), freeMB(root) / 1e3);
  return code;
}
