#pragma once

#include <cstdint>
#include <string>

#include "browsercache/http/ResponsePolicy.h"

namespace tessarine::browsercache {

// Entry type bits, as IE stores them in its index and as every store reports
// them.
constexpr std::uint32_t kNormalCacheEntry = 0x00000001;
constexpr std::uint32_t kCookieCacheEntry = 0x00100000;

// One entry as a container stores it. All text is UTF-8.
struct ContainerEntry {
  std::string url;               // the plain URL (lpszSourceUrlName)
  std::uint32_t entryType = kNormalCacheEntry;
  std::uint64_t size = 0;        // body size as stored (dwSizeLow/High)
  // FILETIME, 0 when unknown: the response's own last-modified time (its
  // Last-Modified header, IE's record field of that name).
  std::uint64_t lastModified = 0;
  std::uint64_t lastAccess = 0;    // FILETIME; picks the copy that stands for a URL held twice
  std::uint64_t expire = 0;        // FILETIME
  std::uint64_t lastSync = 0;      // FILETIME: when the response was stored
  std::uint32_t hitRate = 0;
  std::uint32_t useCount = 0;
  std::uint32_t exemptDelta = 0;
  std::string headers;           // raw response header text, may be empty
  std::string fileExtension;     // without the dot, may be empty
  // Absolute path of the local copy, empty when the entry has none. For IE
  // entries a real file; for browsers that keep bodies inside their own
  // files a name inside the container folder that only openBody() opens.
  std::string localPath;
  // The part of the entry's key that is not its URL: the partition it was
  // cached under ("_dk_https://a.example https://a.example", Firefox's
  // origin attributes); empty when the store has none.
  std::string partition;
  // Why the entry has no local copy, when its store can tell.
  NoCopy noCopy = NoCopy::kNone;
  // Container-private identity of the entry (record offset, entry file...),
  // so remove() and openBody() find exactly this entry again.
  std::uint64_t key = 0;
  std::string keyPath;
};

}  // namespace tessarine::browsercache
