#pragma once

#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "browsercache/Container.h"
#include "browsercache/chromium/sql/ChromiumSqlEntry.h"
#include "browsercache/io/FileIdentity.h"

namespace tessarine::browsercache {

class ChromiumSqlShard;

// A Chromium SQL-backend cache folder (`Cache_Data` holding `index` that
// reads "SQLCache..." and SQLite shards `sqldb0`, `sqldb1`, ...). Entries
// are the live `resources` rows; bodies are their `blobs` rows pieced
// together and streamed with Content-Encoding undone. Reading opens each
// shard read-only (see ChromiumSqlShard) and writes nothing.
class ChromiumSqlContainer : public Container {
 public:
  // The container of `folder` when it is an SQL cache folder or a
  // profile's `Cache` folder holding one as `Cache_Data`; nullptr for
  // anything else.
  static std::unique_ptr<ChromiumSqlContainer> open(const std::string& folder);

  // The cache folder itself, even when opened on its parent.
  const char* storeName() const override { return "Chromium SQL cache"; }
  std::string folder() const override { return folder_; }

  // The live entries of every shard that opens, shard by shard in number
  // order, then by row. Entries without a whole body (redirects, errors,
  // truncated, sparse ranges that do not cover the total, undecodable
  // coding, empty bodies) are listed with an empty localPath. size is the
  // stored body length (a covered sparse entry: its total).
  void enumerateInto(const EntrySink& add) override;
  // While the same shards are there, each with the identity and data
  // version its rows were read at.
  bool unchangedSinceEnumerate() override;
  Status retrieve(const ContainerEntry& entry) override;
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;
  // Deletes the entry's rows in one transaction (ChromiumSqlShard::
  // removeEntry); a shard another process holds busy gives
  // kBusy and nothing changes.
  Status remove(const ContainerEntry& entry) override;

 private:
  explicit ChromiumSqlContainer(std::string folder);

  // The shard files, in number order.
  std::vector<std::string> shardPaths() const;
  // Whether `path` is one of this folder's shards.
  bool isShard(const std::string& path) const;
  // The shard at `path`, kept open while the file keeps its identity.
  Status shard(const std::string& path, std::shared_ptr<ChromiumSqlShard>* shard);
  // Whether `entry`'s row is still the same entry (same URL and size) with a
  // whole body; checked_ then holds it.
  Status check(const ContainerEntry& entry, std::shared_ptr<ChromiumSqlShard>* shard);
  // The decoded body of a checked entry.
  static Status bodyOf(const std::shared_ptr<ChromiumSqlShard>& shard,
                       const ChromiumSqlEntry& entry, std::unique_ptr<BodyStream>* body);

  std::string folder_;
  std::mutex mutex_;
  struct OpenShard {
    FileIdentity file;
    std::shared_ptr<ChromiumSqlShard> shard;
    // What the last enumeration read, standing while the data version
    // stays the same: the count pass, the walk and each retrieval share it.
    std::int64_t version = -1;
    // The rows were read from a file settled by then, where every commit
    // writes: while `file` stays its identity, no commit came since, and
    // the rows stand without asking SQLite.
    bool settled = false;
    std::vector<ChromiumSqlEntry> rows;
    std::unordered_map<std::int64_t, std::size_t> byResId;
  };
  // The rows of the shard at `path` as they are now, read again only when
  // the shard changed.
  const OpenShard* rowsOf(const std::string& path);
  std::map<std::string, OpenShard> open_;  // by path
  // The shards the last enumeration listed; nullopt before the first.
  std::optional<std::vector<std::string>> enumerated_;
  struct Checked {
    std::string path;
    ChromiumSqlEntry row;
  };
  std::optional<Checked> checked_;  // the entry checked last
  // checked_ was checked by retrieve(), and nothing was asked since: the
  // walk opens the entry it has just retrieved.
  bool retrieved_ = false;
};

}  // namespace tessarine::browsercache
