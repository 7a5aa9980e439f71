#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessarine::bench {

// Removes a benchmark's scratch folder, with the cache it generated; kept
// when TESSARINE_BENCH_KEEP is set, for whoever profiles a run on it.
inline void dropScratch(const std::string& root) {
  if (std::getenv("TESSARINE_BENCH_KEEP")) {
    std::fprintf(stderr, "kept: %s\n", root.c_str());
    return;
  }
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace tessarine::bench
