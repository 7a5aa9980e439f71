#pragma once

// What the benchmarks of stores that keep bodies inside their own files
// share (bench_recover_blockfile, bench_recover_sql, bench_recover_webkit):
// the mix of entries they generate, the check of the generated cache, the
// rounds against cp and the printed figures. cp copies plain files holding
// the same bodies, which the generators write beside the cache.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "BenchClock.h"
#include "GeneratedCacheCheck.h"
#include "RecoveryVsCp.h"
#include "SyntheticBodies.h"
#include "browsercache/Container.h"
#include "cache/CacheWalk.h"
#include "platform/urlcache/UrlCacheConfig.h"

namespace tessarine::bench {

struct StoreBenchShape {
  int entries = 10000;
  // Selected: images, `imagesPerTen` of every ten entries. By default 60%
  // of 2 to 64 KiB, so a blockfile cache keeps about a fifth of them in
  // 4 KiB blocks and the rest in external files.
  int imagesPerTen = 6;
  std::size_t imageMin = 2 * 1024, imageMax = 64 * 1024;
  int images() const { return entries * imagesPerTen / 10; }
  int scripts() const { return (entries - images()) * 3 / 4; }
  int styles() const { return entries - images() - scripts(); }
  // Not selected: scripts and style sheets of 1 to 20 KB, some gzipped.
  std::size_t textMin = 1000, textMax = 20000;
};

// Adds the shape's entries through `add(response, stored body, plain
// copy)`, which returns the path cp copies for a selected body ("" on
// failure); the expected body of each URL. A generator whose store keeps
// bodies decoded (WebKitGTK's) says so with kKeepsDecodedBodies and gets
// them so; a response with `partitioned` gets it set.
template <typename Generator>
std::map<std::string, ExpectedBody> generateStoreMix(Generator& gen, const StoreBenchShape& shape,
                                                     std::uint64_t seed) {
  SyntheticBodies bodies(seed);
  std::map<std::string, ExpectedBody> expected;
  auto put = [&](std::string url, const char* type, const char* coding,
                 const std::string& decoded, bool graphic) {
    typename Generator::Response r;
    r.url = std::move(url);
    r.contentType = type;
    r.contentEncoding = coding;
    // Drawn for every store, so each seed gives every store the same bodies.
    const bool partitioned = !bodies.oneIn(20);  // a few keys from before partitioning
    if constexpr (requires { r.partitioned; }) r.partitioned = partitioned;
    bool decodedKept = false;
    if constexpr (requires { Generator::kKeepsDecodedBodies; })
      decodedKept = Generator::kKeepsDecodedBodies;
    const std::string stored = r.contentEncoding.empty() || decodedKept
                                   ? decoded
                                   : SyntheticBodies::gzip(decoded);
    const std::string path = gen.add(r, stored, graphic);
    if (path.empty()) {
      std::fprintf(stderr, "cannot write an entry of %s\n", r.url.c_str());
      std::exit(1);
    }
    expected[r.url] = {SyntheticBodies::crcOf(decoded), decoded.size(), graphic, path};
  };
  struct ImageType {
    const char* ext;
    const char* type;
    std::string magic;
  };
  const ImageType images[] = {
      {"jpg", "image/jpeg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11)},
      {"png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"webp", "image/webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)},
      {"gif", "image/gif", std::string("GIF89a")}};
  // Interleaved, as a browser fills its cache page by page: of every ten,
  // the images, then scripts and style sheets three to one.
  const int total = shape.images() + shape.scripts() + shape.styles();
  const int lastScriptKind = 10 - (10 - shape.imagesPerTen) / 4;
  int image = 0, script = 0, style = 0;
  for (int i = 0; i < total; ++i) {
    const int kind = i % 10;
    if ((kind < shape.imagesPerTen && image < shape.images()) ||
        (script >= shape.scripts() && style >= shape.styles())) {
      const std::size_t pick = bodies.between(0, 19);
      const ImageType& t = images[pick < 9 ? 0 : pick < 14 ? 1 : pick < 18 ? 2 : 3];
      const std::string host = "https://img" + std::to_string(image % 7) + ".example.com";
      std::string url;
      if (image % 10 == 3)
        url = host + "/thumb.php?id=" + std::to_string(image);  // named by its type
      else
        url = host + "/photos/" + std::to_string(image / 100) + "/photo-" +
              std::to_string(image) + "." + t.ext;
      put(url, t.type, "", bodies.binary(t.magic, bodies.between(shape.imageMin, shape.imageMax)),
          true);
      ++image;
    } else if ((kind < lastScriptKind && script < shape.scripts()) || style >= shape.styles()) {
      put("https://static.example.com/js/" + std::to_string(script / 50) + "/app-" +
              std::to_string(script) + ".js",
          "application/javascript", script % 3 == 0 ? "gzip" : "",
          bodies.text(bodies.between(shape.textMin, shape.textMax)),
          false);
      ++script;
    } else {
      put("https://static.example.com/css/site-" + std::to_string(style) + ".css", "text/css",
          style % 2 ? "gzip" : "",
          bodies.text(bodies.between(shape.textMin, shape.textMax)),
          false);
      ++style;
    }
  }
  return expected;
}

// Checks the generated cache, times the rounds and prints every figure as
// "<name>_...: value unit", `extra` lines among those describing the cache.
// The exit code.
inline int measureStore(const std::string& name, const std::string& cache,
                        const std::string& plain, const std::string& root,
                        const std::map<std::string, ExpectedBody>& expected,
                        double generateSeconds, int rounds,
                        const RecoveryVsCp::OpenContainer& open,
                        const std::string& extra = {}) {
  auto start = BenchClock::now();
  int graphics = 0;
  bool sound = false;
  if (auto container = open())
    sound = GeneratedCacheCheck::verify(*container, expected, expected.size(), &graphics);
  const double verifySeconds = BenchClock::secondsSince(start);
  if (!sound) {
    std::fprintf(stderr, "%s: the generated cache does not read back\n", name.c_str());
    return 1;
  }

  std::vector<std::string> sources;
  unsigned long long bodyBytes = 0, graphicBytes = 0;
  for (const auto& [url, e] : expected) {
    bodyBytes += e.size;
    if (!e.graphic) continue;
    sources.push_back(e.path);
    graphicBytes += e.size;
  }
  // Every file below the cache once, however many names it has.
  unsigned long long cacheFileBytes = 0;
  std::set<std::pair<dev_t, ino_t>> files;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(cache, ec)) {
    struct stat st {};
    if (::lstat(f.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        files.insert({st.st_dev, st.st_ino}).second)
      cacheFileBytes += static_cast<unsigned long long>(st.st_size);
  }
  // RecoveryVsCp warms the cache folder each round; the plain copies,
  // outside it, are read once here and stay in memory.
  std::system(("find '" + plain + "' -type f -print0 | xargs -0 cat >/dev/null").c_str());

  const auto r = RecoveryVsCp::measure(cache, sources, RecoveryVsCp::graphicsExtensions(), root,
                                       rounds, open);
  // The count pass alone, on a cache opened afresh, for whoever looks for
  // where the time goes.
  urlcache::setCacheFolders({});
  CountCacheEntries(systemUrlCache(), {});
  urlcache::setCacheFolders({cache});
  start = BenchClock::now();
  const int counted = CountCacheEntries(systemUrlCache(), {});
  const double countSeconds = BenchClock::secondsSince(start);

  std::vector<double> ratios, cpuRatios;
  for (std::size_t i = 0; i < r.runRounds.size(); ++i) {
    ratios.push_back(r.runRounds[i] / r.cpRounds[i]);
    cpuRatios.push_back(r.runCpuRounds[i] / r.cpCpuRounds[i]);
  }
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  const char* n = name.c_str();
  std::printf("%s_generate: %.1f s\n", n, generateSeconds);
  std::printf("%s_verify_all_bodies: %.2f s\n", n, verifySeconds);
  std::printf("%s_entries: %zu entries\n", n, expected.size());
  std::printf("%s_bodies: %.0f MB\n", n, double(bodyBytes) / 1e6);
  std::printf("%s_cache_files: %.0f MB\n", n, double(cacheFileBytes) / 1e6);
  std::printf("%s_graphics: %d files\n", n, graphics);
  std::printf("%s_graphics_bodies: %.0f MB\n", n, double(graphicBytes) / 1e6);
  std::printf("%s", extra.c_str());
  std::printf("%s_count_pass: %.3f s (%d entries)\n", n, countSeconds, counted);
  for (std::size_t i = 0; i < r.runRounds.size(); ++i)
    std::printf("%s_round_%zu: run %.3f s (cpu %.3f s), cp %.3f s (cpu %.3f s), ratio %.2f, "
                "cpu ratio %.2f, floor %.3f s\n",
                n, i + 1, r.runRounds[i], r.runCpuRounds[i], r.cpRounds[i], r.cpCpuRounds[i],
                ratios[i], cpuRatios[i], r.floorRounds[i]);
  std::printf("recover_%s_graphics: %.3f s (%d files, %.0f MB)\n", n, r.runSeconds, r.copied,
              double(r.bytes) / 1e6);
  std::printf("cp_%s_graphics_plain_files: %.3f s\n", n, r.cpSeconds);
  std::printf("recover_%s_vs_cp: %.2f (median of the rounds' ratios, rounds %.2f to %.2f; "
              "target at most 1.5)\n",
              n, r.ratio, ratios.empty() ? 0 : *lo, ratios.empty() ? 0 : *hi);
  RecoveryVsCp::printCpuFigures(name, r);
  std::printf("floor_%s_container_copy: %.3f s (one enumeration, bodies streamed, no layer)\n", n,
              r.floorSeconds);
  std::printf("floor_%s_vs_cp: %.2f\n", n, r.floorSeconds / r.cpSeconds);
  if (r.copied != graphics || r.bytes != graphicBytes) {
    std::fprintf(stderr, "the run copied %d files of %llu bytes, expected %d of %llu\n",
                 r.copied, r.bytes, graphics, graphicBytes);
    return 1;
  }
  return 0;
}

}  // namespace tessarine::bench
