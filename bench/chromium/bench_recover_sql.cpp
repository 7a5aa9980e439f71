// Times a recovery of the graphics of a generated Chromium SQL-backend
// cache (three SQLite shards, 10,000 entries: 6,000 images of 2 to 64 KiB,
// about 200 MB, each body one blob row; scripts and style sheets of 1 to
// 20 KB) against `cp` of the same bodies as plain files, in the same run.
// Arguments: rounds (3), entries (10000). Not a test: figures are printed
// only.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QCoreApplication>

#include "Scratch.h"
#include "ChromiumSqlGenerator.h"
#include "StoreBench.h"
#include "browsercache/chromium/sql/ChromiumSqlContainer.h"

using tessarine::bench::BenchClock;
using tessarine::bench::ChromiumSqlGenerator;
using tessarine::bench::StoreBenchShape;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  StoreBenchShape shape;
  if (argc > 2) shape.entries = std::atoi(argv[2]);
  char tmpl[] = "/tmp/bench_sql_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string cache = root + "/Cache_Data", plain = root + "/plain";

  const auto start = BenchClock::now();
  std::map<std::string, tessarine::bench::ExpectedBody> expected;
  {
    ChromiumSqlGenerator gen(cache, plain);
    expected = tessarine::bench::generateStoreMix(gen, shape, 20261214);
    if (!gen.finish()) {
      std::fprintf(stderr, "cannot write the shards\n");
      return 1;
    }
  }
  std::system("sync");
  const double generateSeconds = BenchClock::secondsSince(start);

  const int code = tessarine::bench::measureStore(
      "sql", cache, plain, root, expected, generateSeconds, rounds,
      [&]() -> std::unique_ptr<tessarine::browsercache::Container> {
        return tessarine::browsercache::ChromiumSqlContainer::open(cache);
      });
  tessarine::bench::dropScratch(root);
  return code;
}
