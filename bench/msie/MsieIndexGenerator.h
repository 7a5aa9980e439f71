#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessarine::bench {

// Writes synthetic WinINet cache containers laid out as Wine writes them:
// a 0x4000-byte header with four cache directories and the allocation
// bitmap, HASH tables of 64 buckets x 7 slots chained through their
// next-table links, and one 2-block `URL ` record per entry, the file grown
// in 0x4000-byte steps. msiecfexport reads the result.
class MsieIndexGenerator {
 public:
  struct Options {
    int entries = 50000;
    bool withFiles = false;  // also write each entry's local file (35 bytes)
    // Every n-th entry (from the first) is a picture, the others scripts;
    // 1: pictures only.
    int pictureEvery = 1;
    // The number of the first entry: several containers of one cache hold
    // different URLs and file names, as WinINet's do.
    int first = 0;
    // When set, the local file of entry `i` holds body(i), its size the
    // record's, instead of 35 bytes (withFiles is implied). Called once per
    // entry, in order.
    std::function<std::string(int i)> body = {};
    // When set, every record names this size and no local file is written:
    // the caller writes files too large to be made here.
    std::uint32_t recordedSize = 0;
  };

  // Writes `folder`/index.dat (and the cache folders) for `options`;
  // false when a file cannot be written or the entries do not fit the
  // bitmap (at most about 60,000 per container).
  static bool write(const std::string& folder, const Options& options);

  // The URL of entry `i`, a picture or a script as `pictureEvery` says.
  static std::string url(int i, int pictureEvery = 1);
  // The cache folder name of entry `i` (one of four, 8 characters).
  static std::string directory(int i);
  // The local file name of entry `i`.
  static std::string fileName(int i, int pictureEvery = 1);
  // Whether entry `i` is a picture.
  static bool isPicture(int i, int pictureEvery) { return pictureEvery <= 1 || i % pictureEvery == 0; }
};

}  // namespace tessarine::bench
