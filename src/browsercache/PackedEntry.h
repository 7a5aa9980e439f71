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
  bool headersHeld() const { return bytes_ && (head().flags & kHeadersHeld); }
  std::string_view fileExtension() const { return text(kExtension); }
  std::string_view partition() const;
  bool hasLocalPath() const {
    const KeptPath local = localKept();
    return local.inFolder || !local.rest.empty();
  }
  // The local path, rebuilt with `folder`.
  std::string localPath(std::string_view folder) const;
  bool localPathIs(std::string_view path, std::string_view folder) const;
  std::string keyPath(std::string_view folder) const;

  std::uint32_t entryType() const { return narrow(kEntryType); }
  std::uint64_t size() const { return wide(kSize); }
  std::uint64_t lastModified() const { return wide(kLastModified); }
  std::uint64_t lastAccess() const { return wide(kLastAccess); }
  std::uint64_t expire() const { return wide(kExpire); }
  std::uint64_t lastSync() const { return wide(kLastSync); }
  std::uint32_t hitRate() const { return narrow(kHitRate); }
  std::uint32_t useCount() const { return narrow(kUseCount); }
  std::uint32_t exemptDelta() const { return narrow(kExemptDelta); }
  NoCopy noCopy() const {
    return bytes_ ? static_cast<NoCopy>(head().flags >> kNoCopyShift) : NoCopy::kNone;
  }
  std::uint64_t key() const { return wide(kKey); }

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
  // Times that are often equal stand side by side.
  enum Wide { kSize, kLastModified, kLastAccess, kLastSync, kExpire, kKey, kWides };
  enum Narrow { kEntryType, kHitRate, kUseCount, kExemptDelta, kNarrows };
  enum Flag : std::uint8_t {
    kLocalInFolder = 1,  // the path continues folder + "/"
    kKeyInFolder = 2,
    kHeadersHeld = 4,
    kHasPartition = 8,
  };
  static constexpr int kNoCopyShift = 4;  // the reason for no copy, above the flags
  // Bits of Head::texts above one per text: the key path's run of hex
  // digits is kept as bytes, its letters upper or lower case.
  static constexpr unsigned kKeyHex = 1u << kTexts, kKeyHexLower = 2u << kTexts;
  // Bits of Head::present: one per number not zero, the wide then the
  // narrow; then one per wide after the first that equals the one before.
  static constexpr int kRepeatShift = int{kWides} + int{kNarrows};
  // The bytes, each part only as long as it needs (most entries leave half
  // their numbers zero, two of their times equal and most texts empty): a
  // Head; when it has a partition, a pointer to it (one per top-level site,
  // shared by thousands of entries); the lengths of the texts not empty, 7
  // bits a byte, and where the key path's hex run starts and its bytes; a
  // nibble per number stored giving its form; the numbers not zero nor
  // repeated, each in the bytes its form gives, the wide then the narrow in
  // the order of their enums; then the texts.
  struct Head {
    mutable std::atomic<std::uint32_t> holders;
    std::uint16_t present;
    std::uint8_t flags;  // Flag bits, then the NoCopy reason
    std::uint8_t texts;  // a bit per text not empty
  };
  static_assert(kRepeatShift + kWides - 1 <= 16);
  static_assert(kTexts + 2 <= 8);
  // The wides that `present` says are stored, how many numbers are, and
  // the bytes of their forms.
  static unsigned storedWides(unsigned present);
  static int numbersStored(unsigned present);
  static std::size_t formBytes(int numbers);
  // Where each part starts, read from the head and the lengths.
  struct Layout {
    std::uint64_t lengths[kTexts] = {};
    std::uint64_t hexAt = 0, hexBytes = 0;
    std::size_t forms = 0, texts = 0;
  };
  Layout layout() const;
  // The form of the n-th number stored, and the number.
  unsigned formAt(const Layout& l, int n) const;
  std::uint64_t number(int n) const;

  const Head& head() const;
  const SharedText* sharedPartition() const;
  // Where the lengths start.
  std::size_t lengthsAt() const;
  std::uint64_t wide(Wide which) const;
  std::uint32_t narrow(Narrow which) const;
  std::string_view text(Text which) const;

  char* bytes_ = nullptr;
};
static_assert(sizeof(PackedEntry) == sizeof(void*));

}  // namespace tessarine::browsercache
