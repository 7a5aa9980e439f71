#pragma once

#include <cstdint>
#include <atomic>
#include <utility>
#include <string>
#include <string_view>

#include "browsercache/ContainerEntry.h"

namespace tessarine::browsercache {

// A text held once for every packed entry that has it.
struct SharedText;

// A ContainerEntry kept for later in one allocation: its numbers, then its
// texts side by side. A cache of a million entries is held this way (a
// snapshot, a store's memo), at about a third of what the entry takes with
// its own strings. Paths inside the cache's folder keep only the part
// after it; the folder is given back when they are read.
class PackedEntry {
 public:
  PackedEntry() = default;
  // Packs `entry`; `folder` is the cache folder its paths may lie in.
  // Without `holdHeaders` its header text is left out, for its store to
  // read from the entry's file when asked (Container::readHeaders).
  PackedEntry(const ContainerEntry& entry, std::string_view folder, bool holdHeaders = true);
  // Copies share the packed bytes, which never change; the count of their
  // holders lives in them, so an entry costs one pointer where it is held.
  PackedEntry(const PackedEntry& other) noexcept;
  PackedEntry(PackedEntry&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
  PackedEntry& operator=(PackedEntry other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~PackedEntry();

  bool empty() const { return !bytes_; }
  ContainerEntry unpack(std::string_view folder) const;

  std::string_view url() const { return text(kUrl); }
  // Empty when not held.
  std::string_view headers() const { return text(kHeaders); }
  bool headersHeld() const { return bytes_ && head().headersHeld; }
  std::string_view fileExtension() const { return text(kExtension); }
  std::string_view partition() const;
  bool hasLocalPath() const { return !text(kLocalPath).empty() || head().localInFolder; }
  // The local path, rebuilt with `folder`.
  std::string localPath(std::string_view folder) const;
  bool localPathIs(std::string_view path, std::string_view folder) const;
  std::string keyPath(std::string_view folder) const;

  std::uint32_t entryType() const { return head().entryType; }
  std::uint64_t size() const { return head().size; }
  std::uint64_t lastModified() const { return head().lastModified; }
  std::uint64_t lastAccess() const { return head().lastAccess; }
  std::uint64_t expire() const { return head().expire; }
  std::uint64_t lastSync() const { return head().lastSync; }
  std::uint32_t hitRate() const { return head().hitRate; }
  std::uint32_t useCount() const { return head().useCount; }
  std::uint32_t exemptDelta() const { return head().exemptDelta; }
  NoCopy noCopy() const { return static_cast<NoCopy>(head().noCopy); }
  std::uint64_t key() const { return head().key; }

  // Whether a store reading `entries` entry files holds their header text:
  // past this many, an entry costs its URL, paths and numbers, not the
  // half kilobyte or more of headers that only a listing shows.
  static bool holdsHeadersOf(std::size_t entries) { return entries <= kHeldHeadersUpTo; }
  static constexpr std::size_t kHeldHeadersUpTo = 65536;

  // A hash of text that may be taken in pieces: hashText(hashText(s, a), b)
  // is hashText(s, a + b). `seed` keeps a hostile cache from choosing
  // colliding texts.
  static std::uint64_t hashText(std::uint64_t seed, std::string_view text);
  // hashText(seed, localPath(folder)), without rebuilding the path.
  std::uint64_t hashLocalPath(std::uint64_t seed, std::string_view folder) const;

  // A path kept as `rest`, continuing `folder` + "/" when `inFolder`:
  // rebuilt, compared and hashed without being rebuilt.
  struct KeptPath {
    bool inFolder = false;
    std::string_view rest;
    std::string whole(std::string_view folder) const;
    bool is(std::string_view path, std::string_view folder) const;
    std::uint64_t hash(std::uint64_t seed, std::string_view folder) const;
  };
  KeptPath localKept() const;

 private:
  enum Text { kUrl, kHeaders, kExtension, kLocalPath, kKeyPath, kTexts };
  // The bytes: a Head; then, when it has a partition, a pointer to it (one
  // per top-level site, shared by thousands of entries); then the texts.
  struct Head {
    std::uint64_t size, lastModified, lastAccess, expire, lastSync, key;
    std::uint32_t entryType, hitRate, useCount, exemptDelta;
    std::uint32_t length[kTexts];
    std::uint8_t noCopy;
    bool localInFolder, keyInFolder;  // the path continues folder + "/"
    bool headersHeld, hasPartition;
    mutable std::atomic<std::uint32_t> holders;
  };

  const Head& head() const;
  const SharedText* sharedPartition() const;
  std::size_t textsAt() const;
  std::string_view text(Text which) const;

  char* bytes_ = nullptr;
};
static_assert(sizeof(PackedEntry) == sizeof(void*));

}  // namespace tessarine::browsercache
