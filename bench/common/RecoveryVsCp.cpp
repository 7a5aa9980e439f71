/*
 * Times RecoverCacheFiles against cp of the same entry files, round by round. Each round warms the
 * cache folder and primes memory with an untimed copy, then times cp through xargs and the
 * recovery in alternating order, and optionally times a floor that streams the container's
 * selected bodies directly. The URL-cache folders and fileInfoList are shared state, reset before
 * each run and after the last round. Medians summarise the rounds; printCpuFigures turns per-round
 * CPU figures into ratios, and checksCpuSeconds times a checksum over bodies already held in
 * memory.
 */
#include "RecoveryVsCp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>

#include "BenchClock.h"
#include "browsercache/Container.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "recovery/RecoverCacheFiles.h"
#include "shell/FileInfoList.h"

namespace tessarine::bench {
namespace {

namespace fs = std::filesystem;

// Supplies the output folder to RecoverCacheFiles.
struct Folder : RecoveryListener {
  QString path;
  QString outputFolder() override { return path; }
};

// True only on a zero exit status; most callers ignore the result.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Counts regular files directly under dir only; errors are swallowed through ec, so a missing
// folder gives 0.
unsigned long long bytesUnder(const std::string& dir) {
  unsigned long long total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

// Enumerates once and streams every selected body into `out`, each URL
// once as the layer serves it; the number of files written.
int copyFloor(browsercache::Container& container, const QStringList& selectedExts,
              const std::string& out) {
  const std::unique_ptr<char[]> buffer(new char[1 << 20]);
  int files = 0;
  // The set skips a URL already written, so each URL is copied once.
  std::set<std::string> urls;
  for (const browsercache::ContainerEntry& e : container.enumerate()) {
    if (e.localPath.empty() || !urls.insert(e.url).second ||
        !selectedExts.contains("." + QString::fromStdString(e.fileExtension), Qt::CaseInsensitive))
      continue;
    std::unique_ptr<browsercache::BodyStream> body;
    container.openBody(e, &body);
    if (!body) continue;
    // The output name is localPath's last component, including its leading slash. For example,
    // .../abc.jpg becomes out + "/abc.jpg".
    const std::string target = out + e.localPath.substr(e.localPath.rfind('/'));
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    // Copying stops at end of body, on a read error or on a short write, and the file is counted
    // either way.
    for (std::int64_t got; (got = body->read(buffer.get(), 1 << 20)) > 0;)
      if (::write(fd, buffer.get(), static_cast<std::size_t>(got)) != got) break;
    ::close(fd);
    ++files;
  }
  return files;
}

}  // namespace

void RecoveryVsCp::printCpuFigures(const std::string& name, const Result& r,
                                   double checksSeconds) {
  // A ratio is formed only for rounds where cp's CPU time is positive, up to the shorter of the
  // two vectors; with no ratio, the line is not printed.
  auto line = [&](const char* figure, auto perRound, const char* what) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < r.cpCpuRounds.size() && i < r.runCpuRounds.size(); ++i)
      if (r.cpCpuRounds[i] > 0) ratios.push_back(perRound(i) / r.cpCpuRounds[i]);
    if (ratios.empty()) return;
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("recover_%s_%s: %.2f (%s; rounds %.2f to %.2f)\n", name.c_str(), figure,
                BenchClock::median(ratios), what, *lo, *hi);
  };
  line("vs_cp_cpu", [&](std::size_t i) { return r.runCpuRounds[i]; },
       "median of the rounds' CPU-time ratios");
  line("kernel_vs_cp_cpu", [&](std::size_t i) { return r.runKernelRounds[i]; },
       "the run's kernel time alone against cp's CPU time");
  // 0 also comes back from checksCpuSeconds when any body failed to read, which skips these lines.
  if (checksSeconds <= 0) return;
  std::printf("%s_checks_alone: %.3f s CPU (the selected bodies' checksums, bodies in memory)\n",
              name.c_str(), checksSeconds);
  line("kernel_and_checks_vs_cp_cpu",
       [&](std::size_t i) { return r.runKernelRounds[i] + checksSeconds; },
       "the run's kernel time plus its checksums against cp's CPU time");
}

double RecoveryVsCp::checksCpuSeconds(
    const std::vector<CheckedBody>& bodies,
    const std::function<void(const char*, std::size_t)>& check) {
  // All bodies are read before timing, so the passes measure only check and no I/O.
  std::vector<std::string> held;
  held.reserve(bodies.size());
  for (const CheckedBody& b : bodies) {
    std::string bytes(static_cast<std::size_t>(b.size), '\0');
    const int fd = ::open(b.path.c_str(), O_RDONLY | O_CLOEXEC);
    // Any failed open or short read abandons the measurement with 0.
    if (fd < 0) return 0;
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(b.offset));
    ::close(fd);
    if (got != static_cast<ssize_t>(bytes.size())) return 0;
    held.push_back(std::move(bytes));
  }
  std::vector<double> passes;
  // The median of three passes; for example, 0.30, 0.28 and 0.35 s give 0.30 s.
  for (int pass = 0; pass < 3; ++pass) {
    const double cpu = BenchClock::cpuSeconds(RUSAGE_SELF);
    for (const std::string& bytes : held) check(bytes.data(), bytes.size());
    passes.push_back(BenchClock::cpuSeconds(RUSAGE_SELF) - cpu);
  }
  return BenchClock::median(passes);
}

QStringList RecoveryVsCp::graphicsExtensions() {
  // Written with the leading dot; callers compare them case-insensitively against "." plus the
  // entry's extension.
  return {".bmp", ".gif", ".jpg", ".jpeg", ".ico", ".png", ".webp", ".avif", ".svg"};
}

RecoveryVsCp::Result RecoveryVsCp::measure(const std::string& cacheFolder,
                                           const std::vector<std::string>& sourceFiles,
                                           const QStringList& selectedExts,
                                           const std::string& scratch, int rounds,
                                           const OpenContainer& openContainer) {
  // Argument lists this long go through xargs.
  const std::string list = scratch + "/sources.list";
  {
    // Names are NUL-separated so xargs -0 passes names with spaces intact.
    std::ofstream names(list, std::ios::binary);
    for (const std::string& f : sourceFiles) names << f << '\0';
  }
  const std::string cpOut = scratch + "/cp", runOut = scratch + "/run",
                    floorOut = scratch + "/floor";
  Result result;
  for (int round = 0; round < rounds; ++round) {
    // Warm: the whole cache folder is read, so the run's count pass finds
    // every entry file in memory as cp finds its sources.
    shell("find '" + cacheFolder + "' -type f -print0 | xargs -0 cat >/dev/null");
    // A copy of the sources made and removed untimed: whichever side went
    // first would otherwise pay alone for making room in memory for its
    // copies (several times cp's own time on this machine).
    const std::string prime = scratch + "/prime";
    // cp -t puts the target folder first, so xargs can append the sources.
    shell("mkdir -p '" + prime + "' && xargs -0 cp -t '" + prime + "' <'" + list +
          "' && sync && rm -rf '" + prime + "' && sync");

    // Each side's copies are removed once timed and synced, so the next
    // side finds the memory the first one used free again; the sides take
    // turns at going first.
    auto timeCp = [&] {
      shell("mkdir -p '" + cpOut + "' && sync");
      // RUSAGE_CHILDREN counts only children that have been waited for; system() waits, so the
      // difference covers the shell, xargs and cp.
      const double cpu = BenchClock::cpuSeconds(RUSAGE_CHILDREN);
      const auto start = BenchClock::now();
      shell("xargs -0 cp -t '" + cpOut + "' <'" + list + "'");
      result.cpRounds.push_back(BenchClock::secondsSince(start));
      result.cpCpuRounds.push_back(BenchClock::cpuSeconds(RUSAGE_CHILDREN) - cpu);
      shell("sync && rm -rf '" + cpOut + "' && sync");
    };
    auto timeRun = [&] {
      shell("mkdir -p '" + runOut + "' && sync");
      // Served afresh: the containers of an earlier round, and what they
      // learnt of the cache, are dropped, so this run is a first run.
      urlcache::setCacheFolders({});
      // Counting with no folders set drops earlier containers before the cache folder is set
      // again.
      CountCacheEntries(systemUrlCache(), {});
      urlcache::setCacheFolders({cacheFolder});
      // Cleared so file results from an earlier round do not carry over.
      fileInfoList().clear();
      Folder out;
      out.path = QString::fromStdString(runOut);
      // TESSARINE_BENCH_PERF=<file>: perf records the first round's run.
      const char* perfData = std::getenv("TESSARINE_BENCH_PERF");
      // perf attaches to this process by pid in the background, and the sleep gives it time to
      // start; this happens only in round 0.
      if (perfData && round == 0)
        shell("perf record -q -F 1000 --call-graph dwarf,16384 -p " + std::to_string(::getpid()) +
              " -o '" + perfData + "' >/dev/null 2>&1 & echo $! >'" + scratch +
              "/perf.pid'; sleep 1");
      const double cpu = BenchClock::cpuSeconds(RUSAGE_SELF);
      const double kernel = BenchClock::kernelSeconds(RUSAGE_SELF);
      const auto start = BenchClock::now();
      result.copied = RecoverCacheFiles(systemUrlCache(), selectedExts, out, {});
      result.runRounds.push_back(BenchClock::secondsSince(start));
      // perf is stopped after the wall time is taken but before the CPU figures; the sleep lets it
      // finish writing.
      if (perfData && round == 0) shell("kill -INT $(cat '" + scratch + "/perf.pid'); sleep 2");
      result.runCpuRounds.push_back(BenchClock::cpuSeconds(RUSAGE_SELF) - cpu);
      result.runKernelRounds.push_back(BenchClock::kernelSeconds(RUSAGE_SELF) - kernel);
      shell("sync");
      // copied and bytes are overwritten each round, so they describe the last run.
      result.bytes = bytesUnder(runOut);
      shell("rm -rf '" + runOut + "' && sync");
    };
    // Even rounds run cp first and odd rounds the recovery first; round 0 is cp first.
    if (round % 2 == 0) {
      timeCp();
      timeRun();
    } else {
      timeRun();
      timeCp();
    }

    if (openContainer) {
      shell("mkdir -p '" + floorOut + "' && sync");
      const auto start = BenchClock::now();
      // The floor time includes opening the container; if the open returns null, the round is
      // still recorded.
      if (auto container = openContainer()) copyFloor(*container, selectedExts, floorOut);
      result.floorRounds.push_back(BenchClock::secondsSince(start));
      shell("sync && rm -rf '" + floorOut + "' && sync");
    }
  }
  // Dropped after the last round so no results stay in memory.
  fileInfoList().clear();
  result.runSeconds = BenchClock::median(result.runRounds);
  result.cpSeconds = BenchClock::median(result.cpRounds);
  std::vector<double> ratios;
  // For example, rounds of 1.2/1.0, 1.5/1.1 and 1.3/1.0 give ratios 1.2, 1.36 and 1.3, whose
  // median is 1.3.
  for (std::size_t i = 0; i < result.runRounds.size(); ++i)
    ratios.push_back(result.runRounds[i] / result.cpRounds[i]);
  result.ratio = BenchClock::median(ratios);
  result.floorSeconds = BenchClock::median(result.floorRounds);
  return result;
}

}  // namespace tessarine::bench
