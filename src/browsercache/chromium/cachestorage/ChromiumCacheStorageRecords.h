#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The two protobuf messages of Chromium's Cache API storage: an origin's
// `index.txt` and the metadata in stream 0 of every entry.
namespace tessarine::browsercache {

// What an entry's stream 0 says of the request and its stored response.
struct ChromiumCacheStorageMetadata {
  std::string method;  // the request's
  std::int64_t status = 0;
  std::string statusText;
  std::int64_t type = 0;  // chromium_cachestorage::kType...
  std::vector<std::pair<std::string, std::string>> headers;  // as stored
  std::int64_t responseTime = 0;  // microseconds since 1601-01-01 UTC, 0 when absent
  std::int64_t entryTime = 0;     // when the entry was put, likewise
  std::string mimeType;
  std::int64_t padding = 0;  // an opaque answer's quota figure, not a size

  // Reads stream 0; nullopt when it is not a whole message, has no
  // response or no status, or a field it reads has another wire type.
  // Unknown fields are skipped; header fields past the first
  // kMaxHeaderFields are not kept.
  static std::optional<ChromiumCacheStorageMetadata> parse(std::string_view stream0);
  static constexpr std::size_t kMaxHeaderFields = 4096;
};

// What an origin's `index.txt` says: its caches, in the browser's order,
// and the origin.
struct ChromiumCacheStorageIndex {
  struct Cache {
    std::string name;    // UTF-8, control characters replaced, cut to be shown
    std::string folder;  // one plain file name: no '/', not "." or ".."
  };
  std::vector<Cache> caches;
  std::string origin;  // "http://a.example/", control characters replaced; may be empty
  // Read to its end with an origin given and every cache read whole with a
  // usable folder name: then it lists every live cache, and folders it
  // does not name are caches deleted.
  bool whole = false;

  // Never fails: the caches read before any damage are kept.
  static ChromiumCacheStorageIndex parse(std::string_view bytes);
};

}  // namespace tessarine::browsercache
