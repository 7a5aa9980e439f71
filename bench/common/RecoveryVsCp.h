#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QStringList>

namespace tessarine::browsercache {
class Container;
}

namespace tessarine::bench {

// Times a whole recovery run (count pass, walk, copies) of `cacheFolder`
// against `cp` of `sourceFiles` in the same process, caches warm for both:
// every round reads the sources once, then runs cp into a fresh folder and
// the recovery into another, cp first in even rounds and the run first in
// odd ones; each side's copies are synced and removed before the other
// starts, after an untimed copy made and removed first, so neither side
// pays alone for making room in memory for its copies. Every round's
// run is a first run: nothing is known of the cache from an earlier round. The
// figures are the medians over the rounds; `ratio` is the median of the
// rounds' run/cp ratios, so a machine that slows down for a while moves
// both sides of a round alike.
class RecoveryVsCp {
 public:
  struct Result {
    double runSeconds = 0;
    double cpSeconds = 0;
    double ratio = 0;
    int copied = 0;                  // files of the last run
    unsigned long long bytes = 0;    // bytes the last run wrote
    std::vector<double> runRounds, cpRounds;
    // CPU seconds (user + system) of each round: the run's own, and those
    // of cp with xargs, for telling work from waiting on a loaded machine.
    std::vector<double> runCpuRounds, cpCpuRounds;
    // The run's system CPU seconds alone: what the kernel did for it.
    std::vector<double> runKernelRounds;
    // The floor: the container alone, enumerated once, each selected
    // body streamed into the output with one buffer, no URL-cache layer.
    double floorSeconds = 0;
    std::vector<double> floorRounds;
  };
  using OpenContainer = std::function<std::unique_ptr<browsercache::Container>()>;

  // `openContainer`, when given, also times the floor in every round.
  static Result measure(const std::string& cacheFolder,
                        const std::vector<std::string>& sourceFiles,
                        const QStringList& selectedExts,
                        const std::string& scratch, int rounds,
                        const OpenContainer& openContainer = {});

  // Prints, for the benchmark `name`, the median of the rounds' CPU-time
  // ratios, and of the run's kernel time alone against cp's CPU time; with
  // `checksSeconds` (see checksCpuSeconds) also the kernel time plus the
  // checks against cp's CPU time. Each with the rounds' spread.
  static void printCpuFigures(const std::string& name, const Result& result,
                              double checksSeconds = 0);

  // A body the run checks: `size` bytes at `offset` of the file `path`.
  struct CheckedBody {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  // CPU seconds `check` takes over every body of `bodies`, all read into
  // memory beforehand: the checksums a run must compute, measured alone.
  // The median of three passes.
  static double checksCpuSeconds(const std::vector<CheckedBody>& bodies,
                                 const std::function<void(const char*, std::size_t)>& check);

  // The extensions of the tree's graphics groups.
  static QStringList graphicsExtensions();
};

}  // namespace tessarine::bench
