#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsercache/Container.h"
#include "browsercache/PackedEntry.h"

namespace tessarine::urlcache {

// One snapshot of every served container: every stored response is an
// entry of its own (a URL held by two caches, or by one cache under two
// partitions, is two entries), in enumeration order. Looked up by URL, the
// most recently used copy stands for it.
//
// Entries are kept packed, each in one allocation (shared with the store's
// own memory of its files where it keeps one), and the look-ups are tables
// of entry numbers, so a cache of a million entries stays small; an entry
// is unpacked when a container is to act on it.
class UrlCacheView {
  struct Record;
  class Names;

 public:
  // One entry, read in place.
  class Entry {
   public:
    std::string_view url() const { return packed().url(); }
    // Held, or read from its container's files when the store did not hold
    // them; empty when the entry has gone from there since.
    std::string headers() const;
    std::string_view fileExtension() const;
    std::string_view partition() const { return packed().partition(); }
    bool hasLocalPath() const;
    std::string localPath() const;
    bool localPathIs(std::string_view path) const;
    std::uint64_t hashLocalPath(std::uint64_t seed) const;
    std::uint32_t entryType() const { return packed().entryType(); }
    std::uint64_t size() const { return packed().size(); }
    std::uint64_t lastModified() const { return packed().lastModified(); }
    std::uint64_t lastAccess() const { return packed().lastAccess(); }
    std::uint64_t expire() const { return packed().expire(); }
    std::uint64_t lastSync() const { return packed().lastSync(); }
    std::uint32_t hitRate() const { return packed().hitRate(); }
    std::uint32_t useCount() const { return packed().useCount(); }
    std::uint32_t exemptDelta() const { return packed().exemptDelta(); }
    browsercache::NoCopy noCopy() const { return packed().noCopy(); }
    // As its container gave it.
    browsercache::ContainerEntry unpack() const;

   private:
    friend class UrlCacheView;
    Entry(const Record& record, const browsercache::Container* container, std::string_view folder,
          const Names& names)
        : record_(record), container_(container), folder_(folder), names_(names) {}
    const browsercache::PackedEntry& packed() const;
    std::string_view localName() const;
    browsercache::PackedEntry::KeptPath localKept() const;
    const Record& record_;
    const browsercache::Container* container_;
    std::string_view folder_;
    const Names& names_;
  };

  // Enumerates `containers` (nullptr slots skipped) in order.
  static std::shared_ptr<UrlCacheView> build(
      const std::vector<std::shared_ptr<browsercache::Container>>& containers);

  // The number of entries; entries are numbered in enumeration order.
  std::size_t size() const { return entries_.size(); }
  Entry entry(std::size_t at) const;
  const std::shared_ptr<browsercache::Container>& container(std::size_t at) const;
  // The cache folder of entry `at`, which its packed paths continue.
  std::string_view folder(std::size_t at) const;
  // Entry `at` as its container gave it.
  browsercache::ContainerEntry unpack(std::size_t at) const { return entry(at).unpack(); }
  // The number of entries each container gave, in the order given to build().
  const std::vector<std::size_t>& entriesPerContainer() const { return perContainer_; }

  // The most recently used copy of `url`.
  std::optional<std::size_t> find(std::string_view url) const;
  // Every copy of `url`, in enumeration order.
  std::vector<std::size_t> copiesOf(std::string_view url) const;
  // The entry whose local path is `localPath`.
  std::optional<std::size_t> findLocal(std::string_view localPath) const;
  // Removes the URL from the look-ups; the entries stay, so an enumeration
  // under way goes on unchanged.
  void forget(std::string_view url);
  // Whether forget() took the URL out.
  bool forgotten(std::string_view url) const;
  bool forgotAny() const { return forgotAny_; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  class Sink;
  // The local names and suffixes of shared entries, side by side in blocks
  // that never move: a million names appended to one string would leave up
  // to half its room unused, and copy them all each time it grew.
  class Names {
   public:
    // Where `name` and then `suffix` were put; nullopt when no room is left.
    std::optional<std::uint32_t> append(std::string_view name, std::string_view suffix);
    std::string_view at(std::uint32_t at, std::size_t length) const {
      return std::string_view(blocks_[at >> kBlockBits].get() + (at & (kBlockSize - 1)), length);
    }

   private:
    static constexpr unsigned kBlockBits = 20;
    static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlockSize;  // of the last block
  };
  // An entry packed whole, or a store's packed entry shared with the name
  // and suffix of its local copy in this snapshot (in names_).
  struct Record {
    browsercache::PackedEntry packed;
    std::uint32_t nameAt = 0;
    std::uint16_t nameLength = 0;
    std::uint8_t suffixLength = 0;  // the suffix follows the name
    bool shared = false;
  };

  // The number of the container that gave entry `at`.
  std::size_t containerOf(std::size_t at) const;
  // The first copy of `url` (forgotten or not), or kNone.
  std::uint32_t firstCopy(std::string_view url) const;
  // The copy after entry `at` of the same URL, or kNone.
  std::uint32_t nextCopy(std::uint32_t at) const;
  std::uint64_t localHash(std::size_t at) const;
  void index();
  // A run asks for the entry it has just retrieved, so the look-up by
  // local path is made only when first asked for.
  void indexLocalPaths() const;

  std::deque<Record> entries_;  // grows without moving what it holds
  Names names_;
  std::vector<std::shared_ptr<browsercache::Container>> containers_;  // kept alive with the snapshot
  std::vector<std::string> folders_;
  std::vector<std::size_t> perContainer_;
  std::vector<std::size_t> containerEnds_;  // entries_ index past each container's last
  // Open addressing: the first copy of each URL, and each entry with a
  // local path, by hash; kNone where free.
  std::vector<std::uint32_t> urlSlots_;
  mutable std::once_flag localIndexed_;
  mutable std::vector<std::uint32_t> localSlots_;
  // Empty while every URL is held once.
  std::vector<std::uint32_t> nextCopy_;  // the URL's next copy, or kNone
  std::vector<std::uint32_t> current_;   // at a URL's first copy: its most recently used
  std::vector<bool> forgotten_;          // by entry
  bool forgotAny_ = false;
  std::uint64_t seed_ = 0;
};

}  // namespace tessarine::urlcache
