// Times a recovery of the graphics of a generated WebKit network cache
// (WebKitGTK's format 17, 20,000 records: 2,000 images of 16 to 64 KiB,
// JPEG, PNG, WebP and GIF, about 80 MB; scripts and style sheets of 1 to
// 20 KB; every body over 4 KB apart in a -blob hard-linked to its Blobs/
// file) against `cp` of the same image bodies as plain files, in the same
// run. Arguments: rounds (3), records (20000). Not a test: figures are
// printed only.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QCoreApplication>

#include "Scratch.h"
#include "StoreBench.h"
#include "WebKitCacheGenerator.h"
#include "browsercache/webkit/WebKitNetworkCacheContainer.h"

using tessarine::bench::BenchClock;
using tessarine::bench::StoreBenchShape;
using tessarine::bench::WebKitCacheGenerator;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  StoreBenchShape shape;
  shape.entries = argc > 2 ? std::atoi(argv[2]) : 20000;
  shape.imagesPerTen = 1;
  shape.imageMin = 16 * 1024;
  shape.imageMax = 64 * 1024;
  char tmpl[] = "/tmp/bench_webkit_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string cache = root + "/WebKitCache", plain = root + "/plain";

  const auto start = BenchClock::now();
  WebKitCacheGenerator gen(cache, plain, 20261213);
  const auto expected = tessarine::bench::generateStoreMix(gen, shape, 20261215);
  std::system("sync");
  const double generateSeconds = BenchClock::secondsSince(start);
  char extra[160];
  std::snprintf(extra, sizeof extra,
                "webkit_records: %d with the body apart (-blob linked to Blobs/), %d inline\n",
                gen.recordsWithBodyApart(), gen.recordsWithBodyInline());

  const int code = tessarine::bench::measureStore(
      "webkit", cache, plain, root, expected, generateSeconds, rounds,
      [&]() -> std::unique_ptr<tessarine::browsercache::Container> {
        return tessarine::browsercache::WebKitNetworkCacheContainer::open(cache);
      },
      extra);
  tessarine::bench::dropScratch(root);
  return code;
}
