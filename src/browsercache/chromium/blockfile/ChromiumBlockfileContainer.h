#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browsercache/Container.h"

namespace tessarine::browsercache {

class ChromiumBlockfileStore;
struct ChromiumBlockfileEntry;
struct ChromiumBlockfileIndex;

// A Chromium "blockfile" disk cache folder (`index`, `data_0`..`data_N`,
// `f_XXXXXX`). Entries are those reachable from the index's hash table;
// bodies stay in the browser's files and openBody() streams them from
// there with Content-Encoding undone. Nothing is ever written.
class ChromiumBlockfileContainer : public Container {
 public:
  // The container of `folder` when it is a blockfile cache folder (its
  // `index` has the blockfile magic and a version we read) or a profile's
  // `Cache` folder holding one as `Cache_Data`; nullptr otherwise.
  static std::unique_ptr<ChromiumBlockfileContainer> open(
      const std::string& folder);

  // The cache folder itself, even when opened on its parent.
  const char* storeName() const override { return "Chromium blockfile cache"; }
  std::string folder() const override { return folder_; }

  // Every live entry reachable from the hash table, bucket by bucket, each
  // chain in its stored order; sparse children are part of their parent,
  // not entries of their own. A sparse parent has a local copy when its
  // children's ranges cover the length its headers give (its size is that
  // length). Entries without a whole 200/203 body (redirects, errors,
  // truncated, uncovered ranges, streams in a missing or damaged file, left
  // open by a crash) are listed with an empty localPath.
  void enumerateInto(const EntrySink& add) override;
  Status retrieve(const ContainerEntry& entry) override;
  Status openBody(const ContainerEntry& entry, std::unique_ptr<BodyStream>* body) override;
  // Never removes anything: kBusy while another process has the index or a
  // block file open, kNotFound when the entry is gone, otherwise
  // kUnsupported. Taking an entry out in place means rewriting the browser's allocation bitmaps, free-run counters and
  // LRU lists, whose bookkeeping we cannot reproduce with certainty; a
  // wrong guess would make the browser discard or corrupt its whole cache.
  Status remove(const ContainerEntry& entry) override;

  ~ChromiumBlockfileContainer() override;

  struct Session;

 private:
  explicit ChromiumBlockfileContainer(std::string folder);

  // The index and block files as they are now, kept open while the index
  // keeps its identity; nullptr when there is no readable index.
  Session* session();
  // Whether `entry` is still what was enumerated, with a whole body; the
  // session's `checked` is then its resolved record.
  Status check(const ContainerEntry& entry);

  // The record `entry` came from, found again through its bucket chain and
  // checked to still hold the same key and body size.
  std::optional<ChromiumBlockfileEntry> reread(
      const ChromiumBlockfileIndex& index, ChromiumBlockfileStore& store,
      const ContainerEntry& entry, Status* status) const;
  std::string pathOf(const std::string& name) const;

  std::string folder_;
  std::mutex mutex_;
  std::unique_ptr<Session> session_;
};

}  // namespace tessarine::browsercache
