#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "browsercache/Container.h"
#include "browsercache/http/HttpHeaders.h"
#include "browsercache/io/FileIdentity.h"

namespace tessarine::browsercache {

class SqliteSnapshot;

// Firefox's DOM Cache API storage: the caches a service worker fills with
// cache.put() and cache.add(), one `cache` folder per origin holding
// `caches.sqlite` and the bodies in `morgue/`. Entries are the rows of
// `entries` in every named cache (the browser's own, where it keeps the
// service worker script, too); bodies are the Snappy-framed files, served
// as stored: Firefox keeps them with their Content-Encoding undone.
class FirefoxDomCacheContainer : public Container {
 public:
  // The container of `folder` when it is a DOM cache `cache` folder (a
  // SQLite `caches.sqlite` in it) or a profile's `storage` folder with at
  // least one `default/<origin>/cache` folder; nullptr otherwise.
  static std::unique_ptr<FirefoxDomCacheContainer> open(const std::string& folder);
  ~FirefoxDomCacheContainer() override;

  const char* storeName() const override { return "Firefox DOM cache"; }
  std::string folder() const override { return folder_; }

  // The entries of every cache folder, folder by folder in name order, then
  // by row. partition is "<origin> <cache name>" (origin as the folder name
  // gives it, the browser's own caches named "chrome:<name>"); keyPath is
  // the database, key the row's id. Rows that cannot be read are skipped;
  // an entry whose body file is missing or unsound is listed without a copy.
  // Reading opens each database as SqliteSnapshot does and writes nothing.
  void enumerateInto(const EntrySink& add) override;
  // While the same cache folders hold databases (and -wal files) of the
  // same identities at the same data versions.
  bool unchangedSinceEnumerate() override;
  Status retrieve(const ContainerEntry& entry) override;
  // The body as stored, decoded from its Snappy framing and checked chunk
  // by chunk; its Content-Encoding was undone before Firefox stored it.
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;
  // Deletes the entry as Firefox does (its rows in one transaction, then
  // its body files, and its padding from the origin's total), through an
  // ordinary SQLite connection. kBusy while Firefox has the database open
  // (a -wal beside it, or a lock held) or left it unclean; nothing changes
  // then.
  Status remove(const ContainerEntry& entry) override;

 private:
  FirefoxDomCacheContainer(std::string folder, bool storage);

  // One entry as its rows and body file give it.
  struct Row {
    std::int64_t id = 0;
    std::string url;
    std::string partition;
    HttpHeaders head;
    std::string bodyId;  // a checked {uuid}; empty: no body stored
    std::optional<std::int64_t> bodyDiskSize;
    // What the body file showed when it was last sized.
    std::optional<FileIdentity> bodyFile;
    std::optional<std::uint64_t> bodySize;  // decoded
    std::int64_t storedMicros = 0;  // the body file's time, since 1601
    NoCopy noCopy = NoCopy::kNoAnswer;
    std::optional<std::string> sniffed;
  };
  // One cache folder, kept open while its files keep their identities.
  struct Cache {
    std::string dir;
    std::string origin;
    std::unique_ptr<SqliteSnapshot> snapshot;
    std::int64_t version = -1;  // the data version rows were read at
    std::vector<Row> rows;
    std::unordered_map<std::int64_t, std::size_t> byId;
  };

  // The cache folders, in name order.
  std::vector<std::string> cacheDirs() const;
  // The cache folder whose database is `dbPath`, when it is one of ours.
  std::string cacheDirOf(const std::string& dbPath) const;
  // The cache folder `dir` with its rows as they are now: opened anew when
  // its files changed, read again when its data version moved. nullptr
  // when it cannot be read.
  Cache* current(const std::string& dir, Status* why = nullptr);
  // Reads every row of `cache`; body sizes known for unchanged files stand.
  void readRows(Cache& cache);
  // Sizes `row`'s body from its file's framing unless its identity is
  // the one sized before; then judges it.
  void sizeBody(const Cache& cache, Row& row) const;
  // The row of `entry`, still the entry enumerated, with a copy.
  Status check(const ContainerEntry& entry, Cache** cache, const Row** row);
  // The decoded body of `row` in `cache`, from the very file sized.
  static Status bodyOf(const Cache& cache, const Row& row, std::unique_ptr<BodyStream>* body);

  std::string folder_;
  bool storage_;  // opened on a profile's storage folder
  std::mutex mutex_;
  std::map<std::string, Cache> open_;  // by folder
  // The cache folders the last enumeration listed; nullopt before the first.
  std::optional<std::vector<std::string>> enumerated_;
};

}  // namespace tessarine::browsercache
