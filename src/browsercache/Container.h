#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browsercache/body/BodyStream.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/io/Status.h"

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

// What reading an entry says once it is no longer what was enumerated.
inline Status entryGone(const ContainerEntry& entry) {
  return Status::notFound(entry.url + ": the entry has gone");
}

// One cache storage (an IE index.dat folder, a Chromium or Firefox cache
// folder). Every method treats the storage's bytes as hostile: bad parts
// are skipped, nothing crashes, nothing is read outside the files, and no
// returned path points outside the container folder.
class Container {
 public:
  virtual ~Container() = default;

  // The folder this container was opened on.
  virtual std::string folder() const = 0;

  // The storage format, as a user would name it ("Firefox cache2").
  virtual const char* storeName() const = 0;

  // Reads the entries afresh, in this container's enumeration order, and
  // hands each to `add` as soon as it is read, so that a large cache is
  // never held twice. Reading writes nothing.
  using EntrySink = std::function<void(ContainerEntry&&)>;
  virtual void enumerateInto(const EntrySink& add) = 0;

  // The same, gathered.
  std::vector<ContainerEntry> enumerate() {
    std::vector<ContainerEntry> entries;
    enumerateInto([&](ContainerEntry&& e) { entries.push_back(std::move(e)); });
    return entries;
  }

  // Whether enumerate() would now give exactly what its last call gave,
  // told from file identities alone (no parsing); false when unsure, and
  // for stores whose files change without their times saying so.
  virtual bool unchangedSinceEnumerate() { return false; }

  // Whether the entry's local copy can be had right now (for IE: the file
  // exists and is a regular file inside the container): kNotFound when the
  // entry or its file has gone.
  virtual Status retrieve(const ContainerEntry& entry) = 0;

  // Opens the local copy for reading into *body; *body stays empty on
  // failure.
  virtual Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) = 0;

  // Removes the entry from the storage, the way the browser itself would.
  // kUnsupported for a format whose entries are not deleted, kBusy while
  // another program holds the cache; a failure changes nothing.
  virtual Status remove(const ContainerEntry& entry) = 0;
};

}  // namespace tessarine::browsercache
