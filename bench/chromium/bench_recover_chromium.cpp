// Times a recovery of the graphics of a generated 20,000-entry Chromium
// simple cache (about 1 GB of images, scripts, styles, JSON and video)
// against `cp` of the graphics entries' `_0` files, in the same run.
// Not a test: figures are printed only.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

#include "Scratch.h"
#include "BenchClock.h"
#include "ChromiumSimpleGenerator.h"
#include "GeneratedCacheCheck.h"
#include "RecoveryVsCp.h"
#include "SyntheticBodies.h"
#include "cache/CacheWalk.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "browsercache/body/Crc32.h"
#include "browsercache/chromium/simple/ChromiumSimpleContainer.h"
#include "browsercache/chromium/simple/ChromiumSimpleEntryFile.h"

namespace {

using tessarine::bench::BenchClock;
using tessarine::bench::ChromiumSimpleGenerator;
using tessarine::bench::ExpectedBody;
using tessarine::bench::GeneratedCacheCheck;
using tessarine::bench::RecoveryVsCp;
using tessarine::bench::SyntheticBodies;

// Byte sizes used for the body-size ranges passed to between().
constexpr std::size_t KiB = 1024, MiB = 1024 * 1024;

// The cache's shape: 20,000 entries either way. Built as
// bench_recover_chromium_tenth, a tenth of them are large images.
#ifdef TESSARINE_BENCH_TENTH
constexpr const char* kName = "chromium_tenth";
// Both shapes add up to 20,000: 2000+16000+1000+900+100 here and 12000+6000+1000+900+100 below.
constexpr int kImages = 2000, kScripts = 16000, kStyles = 1000, kJson = 900, kVideos = 100;
// Min equals max, so every image body requests the same size.
constexpr std::size_t kImageMin = 256 * KiB, kImageMax = 256 * KiB;
// Printed beside the measured ratio only; nothing compares against it.
constexpr double kTarget = 2.0;
#else
constexpr const char* kName = "chromium";
constexpr int kImages = 12000, kScripts = 6000, kStyles = 1000, kJson = 900, kVideos = 100;
constexpr std::size_t kImageMin = 10 * KiB, kImageMax = 60 * KiB;
constexpr double kTarget = 1.3;
#endif

// Writes the cache; the expected body of each URL.
std::map<std::string, ExpectedBody> generate(const std::string& folder) {
  // Every add goes through gen, and finish() must follow the last add to write the index files.
  ChromiumSimpleGenerator gen(folder);
  SyntheticBodies bodies(20261211);
  std::map<std::string, ExpectedBody> expected;
  // Stores the body gzipped when the response has a content encoding, but records the CRC and size
  // of the decoded body, so verification also tests decoding. URLs carry their index, so no key in
  // expected is overwritten.
  auto put = [&](ChromiumSimpleGenerator::Response r, const std::string& decoded,
                 bool graphic) {
    // oneIn(20) makes about one key in twenty unpartitioned.
    r.partitioned = !bodies.oneIn(20);  // a few keys from before partitioning
    const std::string stored = r.contentEncoding.empty() ? decoded : SyntheticBodies::gzip(decoded);
    const std::string path = gen.add(r, stored);
    if (path.empty()) {
      std::fprintf(stderr, "cannot write an entry of %s\n", r.url.c_str());
      std::exit(1);
    }
    // path is the entry file the generator wrote; graphics paths become cp's sources.
    expected[r.url] = {SyntheticBodies::crcOf(decoded), decoded.size(), graphic, path};
  };
  struct ImageType {
    const char* ext;
    const char* type;
    std::string magic;
  };
  // Each type's leading bytes are passed to binary() as the start of its bodies.
  const ImageType images[] = {
      {"jpg", "image/jpeg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11)},
      {"png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"webp", "image/webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)},
      {"gif", "image/gif", std::string("GIF89a")}};
  for (int i = 0; i < kImages; ++i) {
    const std::size_t pick = bodies.between(0, 19);
    // A pick below 9 gives jpg, below 14 png, below 18 webp, and anything else gif, so jpg is the
    // most common.
    const ImageType& t = images[pick < 9 ? 0 : pick < 14 ? 1 : pick < 18 ? 2 : 3];
    // i % 7 spreads the images over seven hosts, img0 to img6.
    const std::string host = "https://img" + std::to_string(i % 7) + ".example.com";
    std::string url;
    // The branches never overlap, since i % 50 == 7 implies i % 10 == 7. For example, i=3 gives
    // thumb.php?id=3, i=7 gives /site7/logo.<ext>, and i=1234 gives /photos/12/photo-1234.<ext>.
    if (i % 10 == 3) {
      url = host + "/thumb.php?id=" + std::to_string(i);  // named by its type
    } else if (i % 50 == 7) {
      url = host + "/site" + std::to_string(i) + "/logo." + t.ext;  // counters
    } else {
      url = host + "/photos/" + std::to_string(i / 100) + "/photo-" + std::to_string(i) +
            "." + t.ext;
    }
    // The empty third field leaves images uncompressed; the last argument marks them as graphics.
    put({url, t.type, ""}, bodies.binary(t.magic, bodies.between(kImageMin, kImageMax)), true);
  }
  // Every third script (i % 3 == 0) is gzipped, and scripts are grouped fifty to a folder.
  for (int i = 0; i < kScripts; ++i) {
    const std::string url =
        "https://static.example.com/js/" + std::to_string(i / 50) + "/app-" + std::to_string(i) + ".js";
    put({url, "application/javascript", i % 3 == 0 ? "gzip" : ""},
        bodies.text(bodies.between(5 * KiB, 60 * KiB)), false);
  }
  // Odd-numbered style sheets are gzipped.
  for (int i = 0; i < kStyles; ++i)
    put({"https://static.example.com/css/site-" + std::to_string(i) + ".css", "text/css",
         i % 2 ? "gzip" : ""},
        bodies.text(bodies.between(5 * KiB, 30 * KiB)), false);
  for (int i = 0; i < kJson; ++i)
    put({"https://api.example.com/v1/items?page=" + std::to_string(i), "application/json", ""},
        bodies.text(bodies.between(1 * KiB, 10 * KiB)), false);
  // Videos alternate mp4 and webm at 2 to 6 MiB each. They are not graphics, so they add to the
  // cache's bulk but not to the copies.
  for (int i = 0; i < kVideos; ++i) {
    const bool mp4 = i % 2 == 0;
    put({"https://media.example.com/clips/clip-" + std::to_string(i) + (mp4 ? ".mp4" : ".webm"),
         mp4 ? "video/mp4" : "video/webm", ""},
        bodies.binary(mp4 ? std::string("\0\0\0\x20" "ftypisom", 12)
                          : std::string("\x1a\x45\xdf\xa3", 4),
                      bodies.between(2 * MiB, 6 * MiB)),
        false);
  }
  // Called once after every entry has been added.
  if (!gen.finish()) {
    std::fprintf(stderr, "cannot write the index files\n");
    std::exit(1);
  }
  return expected;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Rounds come from the first argument and default to 3.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  char tmpl[] = "/tmp/bench_chromium_XXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure the program exits before writing anything.
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string cache = root + "/Cache_Data";

  auto start = BenchClock::now();
  const auto expected = generate(cache);
  // sync makes the generation time include the flush to disk, so writeback does not overlap the
  // timings that follow.
  std::system("sync");
  const double generateSeconds = BenchClock::secondsSince(start);

  start = BenchClock::now();
  int graphics = 0;
  // Opened only for the check and reset before any timing, so no later measurement reuses it.
  auto container = tessarine::browsercache::ChromiumSimpleContainer::open(cache);
  // Each URL is one entry file, so the expected entry count is expected.size(). If the open fails,
  // the cache counts as unsound without a check.
  const bool sound = container && GeneratedCacheCheck::verify(*container, expected,
                                                              expected.size(), &graphics);
  container.reset();
  const double verifySeconds = BenchClock::secondsSince(start);

  std::vector<std::string> sources;
  unsigned long long cacheBytes = 0, graphicBytes = 0, graphicFileBytes = 0;
  // cacheBytes sums decoded sizes; graphicFileBytes sums the on-disk size of the graphics entry
  // files, which is what cp copies.
  for (const auto& [url, e] : expected) {
    cacheBytes += e.size;
    if (!e.graphic) continue;
    sources.push_back(e.path);
    graphicBytes += e.size;
    graphicFileBytes += std::filesystem::file_size(e.path);
  }
  int code = sound ? 0 : 1;
  if (sound) {
    // Passing an opener also times the floor in every round.
    const auto r = RecoveryVsCp::measure(
        cache, sources, RecoveryVsCp::graphicsExtensions(), root, rounds,
        [&]() -> std::unique_ptr<tessarine::browsercache::Container> { return tessarine::browsercache::ChromiumSimpleContainer::open(cache); });
    // The count pass alone, on a cache opened afresh, for whoever looks for
    // where the time goes.
    tessarine::urlcache::setCacheFolders({});
    // A count with no folders set drops any earlier containers, so the timed count below starts
    // afresh.
    tessarine::CountCacheEntries(tessarine::systemUrlCache(), {});
    tessarine::urlcache::setCacheFolders({cache});
    start = BenchClock::now();
    const int counted = tessarine::CountCacheEntries(tessarine::systemUrlCache(), {});
    const double countSeconds = BenchClock::secondsSince(start);

    std::printf("%s_generate: %.1f s\n", kName, generateSeconds);
    std::printf("%s_verify_all_bodies: %.2f s\n", kName, verifySeconds);
    std::printf("%s_entries: %zu entries\n", kName, expected.size());
    std::printf("%s_bodies: %.0f MB\n", kName, double(cacheBytes) / 1e6);
    std::printf("%s_graphics: %d files\n", kName, graphics);
    std::printf("%s_graphics_bodies: %.0f MB\n", kName, double(graphicBytes) / 1e6);
    std::printf("%s_graphics_entry_files: %.0f MB\n", kName, double(graphicFileBytes) / 1e6);
    std::printf("%s_count_pass: %.3f s (%d entries)\n", kName, countSeconds, counted);
    // Each round's ratio is run over cp for that round alone.
    for (std::size_t i = 0; i < r.runRounds.size(); ++i)
      std::printf("%s_round_%zu: run %.3f s (cpu %.3f s), cp %.3f s (cpu %.3f s), ratio %.2f, floor %.3f s\n",
                  kName, i + 1, r.runRounds[i], r.runCpuRounds[i], r.cpRounds[i], r.cpCpuRounds[i],
                  r.runRounds[i] / r.cpRounds[i], r.floorRounds[i]);
    std::printf("recover_%s_graphics: %.3f s (%d files, %.0f MB)\n", kName, r.runSeconds, r.copied,
                double(r.bytes) / 1e6);
    std::printf("cp_%s_graphics_entry_files: %.3f s\n", kName, r.cpSeconds);
    std::printf("recover_%s_vs_cp: %.2f (median of the rounds' ratios; target at most %.1f)\n", kName,
                r.ratio, kTarget);
    std::printf("floor_%s_container_copy: %.3f s (one enumeration, bodies streamed, no layer)\n",
                kName, r.floorSeconds);
    std::printf("floor_%s_vs_cp: %.2f\n", kName, r.floorSeconds / r.cpSeconds);
    // The bodies' CRCs, which the run checks on every copy.
    std::vector<RecoveryVsCp::CheckedBody> checked;
    // Each source's entry file is parsed for its body's offset and size; files that fail to parse
    // are left out.
    for (const std::string& path : sources)
      if (const auto entry = tessarine::browsercache::ChromiumSimpleEntryFile::read(path, nullptr))
        checked.push_back({path, entry->bodyOffset, entry->bodySize});
    // Storing each sum into a volatile forces the CRC to be computed.
    volatile std::uint32_t lastCrc = 0;  // kept, so the sums are computed
    const double checks = RecoveryVsCp::checksCpuSeconds(checked, [&](const char* data, std::size_t size) {
      lastCrc = tessarine::browsercache::crc32Of(data, size);
    });
    RecoveryVsCp::printCpuFigures(kName, r, checks);
    // The run's totals are checked against the graphics count from verify and the decoded graphics
    // bytes. A mismatch sets the exit code to 1, after the figures have been printed.
    if (r.copied != graphics || r.bytes != graphicBytes) {
      std::fprintf(stderr, "the run copied %d files of %llu bytes, expected %d of %llu\n",
                   r.copied, r.bytes, graphics, graphicBytes);
      code = 1;
    }
  }
  // The scratch folder, with the cache, is removed unless TESSARINE_BENCH_KEEP is set.
  tessarine::bench::dropScratch(root);
  return code;
}
