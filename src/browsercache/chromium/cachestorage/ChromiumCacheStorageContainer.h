#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browsercache/Container.h"
#include "browsercache/chromium/cachestorage/ChromiumCacheStorageRecords.h"
#include "browsercache/io/EntryFileMemo.h"
#include "browsercache/io/FileIdentity.h"

namespace tessarine::browsercache {

class LocalCopyNamer;

// Chromium's Cache API storage, what service workers keep with
// `caches.open()`, `put()` and `add()`: per origin (or storage bucket) a
// folder with `index.txt` naming its caches, each cache a simple-backend
// folder whose entries are keyed by the bare request URL and carry
// protobuf metadata in stream 0. Bodies stay in the browser's entry files
// and are served as stored (already decoded), checked against their CRC;
// nothing is ever written while reading.
class ChromiumCacheStorageContainer : public Container {
 public:
  // The container of `folder` when it is a `CacheStorage` folder (holding
  // one folder per origin), one origin's folder or a storage bucket's
  // `CacheStorage` folder (holding `index.txt`, which reads as an index or
  // sits beside a simple cache folder), or a profile's `Service Worker`
  // folder (its `CacheStorage`; `ScriptCache` is not served). nullptr for
  // anything else.
  static std::unique_ptr<ChromiumCacheStorageContainer> open(const std::string& folder);

  const char* storeName() const override { return "Chromium Cache Storage"; }
  // The `CacheStorage` folder, or the origin's folder when opened on one.
  std::string folder() const override { return folder_; }

  // Every valid entry of every live cache: origins by folder name, caches
  // in the order their index lists them, entries by file name. An entry's
  // partition is "<origin> <cache name>" ("http://a.example/ static-v1").
  // When an index is damaged, the caches it still names are listed under
  // their names and every other simple cache folder beside it under its
  // folder's name; when it is whole, folders it does not name (deleted
  // caches) are not read. Entries without a whole 200/203 body (redirects,
  // errors) are listed with an empty localPath and the response policy's
  // reason. An entry file unchanged since the last enumeration is not read
  // again, nor is an unchanged index.
  void enumerateInto(const EntrySink& add) override;
  // While every folder listed, every `index.txt` and every entry file keep
  // the identities the last enumeration read them with.
  bool unchangedSinceEnumerate() override;
  Status retrieve(const ContainerEntry& entry) override;
  // The body as stored: Chromium keeps it decoded, whatever
  // Content-Encoding the headers name.
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;
  // Deletes the entry's files the way the simple cache container does (and
  // that cache's `index-dir/the-real-index`). `index.txt` is left as it is:
  // its size and padding figures are the browser's to recount.
  Status remove(const ContainerEntry& entry) override;

 private:
  ChromiumCacheStorageContainer(std::string folder, bool oneOrigin);

  // What an enumeration found in one `_0` file, standing for it in the next
  // while the file keeps its identity.
  struct KnownEntry {
    FileIdentity file;
    ContainerEntry entry;  // partition, localPath and fileExtension not filled in
    bool hasCopy = false;
    std::string contentType;
    std::optional<std::string> sniffedType;  // once the body was sniffed
    // Where stream 1 lies, for opening an unchanged file without parsing it.
    std::uint64_t bodyOffset = 0;
    std::optional<std::uint32_t> bodyCrc;
  };
  using Memo = EntryFileMemo<KnownEntry>;
  // One cache read: a simple cache folder.
  struct Cache {
    std::string partition;
    Memo memo;  // by file name
  };
  // One origin's index as last read.
  struct Origin {
    FileIdentity index;
    bool settled = false;
    ChromiumCacheStorageIndex parsed;
  };
  // The caches of one origin folder to read, in order: folder path and
  // partition.
  using CacheList = std::vector<std::pair<std::string, std::string>>;

  // The index of the origin folder `dir`, read afresh unless it is the one
  // last read; nullopt when there is no readable `index.txt`.
  std::optional<Origin> readIndex(const std::string& dir, const timespec& started);
  // The caches `index` makes of the origin folder `dir`'s subfolders.
  CacheList cachesOf(const std::string& dir, const ChromiumCacheStorageIndex& index,
                     const std::vector<std::string>& subfolders) const;
  // Lists one cache's entries into *entries.
  void enumerateCache(const std::string& dir, Cache* cache, LocalCopyNamer* namer,
                      std::vector<ContainerEntry>* entries);
  // Reads the file `name` of the cache folder open as `dirFd` afresh.
  Memo::Fresh readEntry(int dirFd, const std::string& dir, const std::string& name,
                        const timespec& started) const;
  // Where a known entry's body lies, and the file it lies in as it was read.
  struct KnownBody {
    FileIdentity file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
  };
  // The cache folder `entry` lies in when it is one of the last
  // enumeration's and its keyPath names its own entry file there; else
  // kNotFound in *status for a cache of this folder no longer listed,
  // kInvalid for any other path.
  std::optional<std::string> cacheFolderOf(const ContainerEntry& entry, Status* status) const;
  // Where the last enumeration found `entry`'s body, when it found the
  // entry with a copy; the file is checked when it is opened.
  std::optional<KnownBody> knownBody(const ContainerEntry& entry);
  // The same, from the entry file read afresh and checked to still hold
  // the entry enumerated (same URL and body size, still with a copy).
  std::optional<KnownBody> rereadBody(const ContainerEntry& entry, Status* status);

  std::string folder_;
  bool oneOrigin_;  // folder_ is one origin's folder, not a folder of them
  std::mutex mutex_;  // enumerate() may be called from any thread
  std::map<std::string, Origin> origins_;                 // by origin folder path
  std::map<std::string, std::unique_ptr<Cache>> caches_;  // by cache folder path
  // The folders the last enumeration listed, as they were before it, and
  // whether they and every index were settled then.
  std::vector<std::pair<std::string, FileIdentity>> folders_;
  bool passSettled_ = false;
};

}  // namespace tessarine::browsercache
