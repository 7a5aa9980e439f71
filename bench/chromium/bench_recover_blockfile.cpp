// Times a recovery of the graphics of a generated Chromium blockfile cache
// (10,000 entries: 6,000 images of 2 to 64 KiB, about 200 MB, in 4 KiB
// blocks of data_3 or in f_ files; scripts and style sheets of 1 to 20 KB)
// against `cp` of the same bodies as plain files, in the same run.
// Arguments: rounds (3), entries (10000). Not a test: figures are printed
// only.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QCoreApplication>

#include "Scratch.h"
#include "ChromiumBlockfileGenerator.h"
#include "StoreBench.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileContainer.h"

using tessarine::bench::BenchClock;
using tessarine::bench::ChromiumBlockfileGenerator;
using tessarine::bench::StoreBenchShape;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  StoreBenchShape shape;
  if (argc > 2) shape.entries = std::atoi(argv[2]);
  char tmpl[] = "/tmp/bench_blockfile_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string cache = root + "/Cache_Data", plain = root + "/plain";

  const auto start = BenchClock::now();
  ChromiumBlockfileGenerator gen(cache, plain);
  const auto expected = tessarine::bench::generateStoreMix(gen, shape, 20261213);
  if (!gen.finish()) {
    std::fprintf(stderr, "cannot write the index or the block files\n");
    return 1;
  }
  std::system("sync");
  const double generateSeconds = BenchClock::secondsSince(start);

  int images = 0, inBlocks = 0;
  for (const auto& [url, e] : expected)
    if (e.graphic) {
      ++images;
      inBlocks += e.size <= 16384;
    }
  const std::string placed = "blockfile_graphics_in_blocks: " + std::to_string(inBlocks) + " of " +
                             std::to_string(images) + " (the rest in f_ files)\n";
  const int code = tessarine::bench::measureStore(
      "blockfile", cache, plain, root, expected, generateSeconds, rounds,
      [&]() -> std::unique_ptr<tessarine::browsercache::Container> {
        return tessarine::browsercache::ChromiumBlockfileContainer::open(cache);
      },
      placed);
  tessarine::bench::dropScratch(root);
  return code;
}
