#include "browsercache/PackedEntry.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "browsercache/io/SharedTexts.h"

namespace tessarine::browsercache {
namespace {

// The part of `path` after `folder` + "/", when it lies there.
bool insideFolder(std::string_view path, std::string_view folder, std::string_view* rest) {
  if (folder.empty() || path.size() <= folder.size() + 1 ||
      path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
    return false;
  *rest = path.substr(folder.size() + 1);
  return true;
}

// The texts' lengths are written 7 bits a byte, low bits first, a set top
// bit saying more follows. These are our own bytes, never a file's.
std::size_t lengthBytes(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

char* putLength(char* at, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) *at++ = static_cast<char>(v | 0x80);
  *at++ = static_cast<char>(v);
  return at;
}

const char* getLength(const char* at, std::uint64_t* v) {
  *v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    *v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return at;
  }
}

constexpr unsigned kWideBits = (1u << 6) - 1;

}  // namespace

PackedEntry::PackedEntry(const ContainerEntry& e, std::string_view folder, bool holdHeaders) {
  std::string_view local = e.localPath, keyPath = e.keyPath;
  const bool localInFolder = insideFolder(local, folder, &local);
  const bool keyInFolder = insideFolder(keyPath, folder, &keyPath);
  const std::string_view texts[kTexts] = {e.url, holdHeaders ? e.headers : std::string_view(),
                                          e.fileExtension, local, keyPath};
  const std::uint64_t wides[kWides] = {e.size, e.lastModified, e.lastAccess,
                                       e.lastSync, e.expire, e.key};
  const std::uint32_t narrows[kNarrows] = {e.entryType, e.hitRate, e.useCount, e.exemptDelta};
  static_assert(kWideBits == (1u << kWides) - 1);
  static_assert(alignof(Head) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static_assert(static_cast<int>(NoCopy::kNoAnswer) < (1 << (8 - kNoCopyShift)));

  unsigned present = 0, textBits = 0;
  for (int i = 0; i < kWides; ++i) {
    if (!wides[i]) continue;
    present |= 1u << i;
    if (i > 0 && wides[i] == wides[i - 1]) present |= 1u << (kRepeatShift + i - 1);
  }
  for (int i = 0; i < kNarrows; ++i)
    if (narrows[i]) present |= 1u << (kWides + i);
  std::size_t total = sizeof(Head) + (e.partition.empty() ? 0 : sizeof(const SharedText*));
  total += sizeof(std::uint64_t) * std::popcount(storedWides(present)) +
           sizeof(std::uint32_t) * std::popcount(present >> kWides & ((1u << kNarrows) - 1));
  for (int i = 0; i < kTexts; ++i) {
    if (texts[i].empty()) continue;
    textBits |= 1u << i;
    total += lengthBytes(texts[i].size()) + texts[i].size();
  }

  const SharedText* const partition =
      e.partition.empty() ? nullptr : SharedTexts::pool().take(e.partition);
  char* bytes = nullptr;
  try {
    bytes = new char[total];
  } catch (...) {
    if (partition) SharedTexts::pool().drop(partition);
    throw;
  }
  Head* h = new (bytes) Head{};
  h->holders.store(1, std::memory_order_relaxed);
  h->present = static_cast<std::uint16_t>(present);
  h->texts = static_cast<std::uint8_t>(textBits);
  h->flags = static_cast<std::uint8_t>((localInFolder ? kLocalInFolder : 0) |
                                       (keyInFolder ? kKeyInFolder : 0) |
                                       (holdHeaders ? kHeadersHeld : 0) |
                                       (partition ? kHasPartition : 0) |
                                       static_cast<unsigned>(e.noCopy) << kNoCopyShift);
  char* at = bytes + sizeof(Head);
  if (partition) {
    std::memcpy(at, &partition, sizeof partition);
    at += sizeof partition;
  }
  for (const std::string_view t : texts)
    if (!t.empty()) at = putLength(at, t.size());
  for (int i = 0; i < kWides; ++i)
    if (storedWides(present) & (1u << i)) std::memcpy(at, &wides[i], sizeof wides[i]), at += sizeof wides[i];
  for (const std::uint32_t v : narrows)
    if (v) std::memcpy(at, &v, sizeof v), at += sizeof v;
  for (const std::string_view t : texts) {
    if (!t.empty()) std::memcpy(at, t.data(), t.size());
    at += t.size();
  }
  bytes_ = bytes;
}

PackedEntry::PackedEntry(const PackedEntry& other) noexcept : bytes_(other.bytes_) {
  if (bytes_) head().holders.fetch_add(1, std::memory_order_relaxed);
}

PackedEntry::~PackedEntry() {
  if (!bytes_ || head().holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Head* h = std::launder(reinterpret_cast<Head*>(bytes_));
  if (const SharedText* partition = sharedPartition()) SharedTexts::pool().drop(partition);
  h->~Head();
  delete[] bytes_;
}

const PackedEntry::Head& PackedEntry::head() const {
  return *std::launder(reinterpret_cast<const Head*>(bytes_));
}

std::size_t PackedEntry::lengthsAt() const {
  return sizeof(Head) + ((head().flags & kHasPartition) ? sizeof(const SharedText*) : 0);
}

unsigned PackedEntry::storedWides(unsigned present) {
  return present & kWideBits & ~(present >> kRepeatShift << 1);
}

std::size_t PackedEntry::numbersAt(std::uint64_t (&lengths)[kTexts]) const {
  const char* at = bytes_ + lengthsAt();
  const unsigned textBits = head().texts;
  for (int i = 0; i < kTexts; ++i) {
    lengths[i] = 0;
    if (textBits & (1u << i)) at = getLength(at, &lengths[i]);
  }
  return static_cast<std::size_t>(at - bytes_);
}

std::uint64_t PackedEntry::wide(Wide which) const {
  if (!bytes_) return 0;
  const unsigned present = head().present;
  if (!(present & (1u << which))) return 0;
  int stored = which;
  while (stored > 0 && (present >> (kRepeatShift + stored - 1) & 1)) --stored;
  std::uint64_t lengths[kTexts];
  const std::size_t at =
      numbersAt(lengths) +
      sizeof(std::uint64_t) * std::popcount(storedWides(present) & ((1u << stored) - 1));
  std::uint64_t v;
  std::memcpy(&v, bytes_ + at, sizeof v);
  return v;
}

std::uint32_t PackedEntry::narrow(Narrow which) const {
  if (!bytes_) return 0;
  const unsigned present = head().present;
  const unsigned narrows = present >> kWides & ((1u << kNarrows) - 1);
  if (!(narrows & (1u << which))) return 0;
  std::uint64_t lengths[kTexts];
  const std::size_t at = numbersAt(lengths) +
                         sizeof(std::uint64_t) * std::popcount(storedWides(present)) +
                         sizeof(std::uint32_t) * std::popcount(narrows & ((1u << which) - 1));
  std::uint32_t v;
  std::memcpy(&v, bytes_ + at, sizeof v);
  return v;
}

std::string_view PackedEntry::text(Text which) const {
  if (!bytes_) return {};
  std::uint64_t lengths[kTexts];
  const unsigned present = head().present;
  std::size_t at = numbersAt(lengths) +
                   sizeof(std::uint64_t) * std::popcount(storedWides(present)) +
                   sizeof(std::uint32_t) * std::popcount(present >> kWides & ((1u << kNarrows) - 1));
  for (int i = 0; i < which; ++i) at += lengths[i];
  return std::string_view(bytes_ + at, lengths[which]);
}

const SharedText* PackedEntry::sharedPartition() const {
  if (!bytes_ || !(head().flags & kHasPartition)) return nullptr;
  const SharedText* partition = nullptr;
  std::memcpy(&partition, bytes_ + sizeof(Head), sizeof partition);
  return partition;
}

std::string_view PackedEntry::partition() const {
  const SharedText* shared = sharedPartition();
  return shared ? std::string_view(shared->text) : std::string_view();
}

std::string PackedEntry::KeptPath::whole(std::string_view folder) const {
  std::string path;
  if (inFolder) {
    path.reserve(folder.size() + 1 + rest.size());
    path.append(folder).push_back('/');
  }
  path.append(rest);
  return path;
}

bool PackedEntry::KeptPath::is(std::string_view path, std::string_view folder) const {
  if (!inFolder) return path == rest;
  std::string_view tail;
  return insideFolder(path, folder, &tail) && tail == rest;
}

std::uint64_t PackedEntry::KeptPath::hash(std::uint64_t seed, std::string_view folder) const {
  if (inFolder) seed = hashText(hashText(seed, folder), "/");
  return hashText(seed, rest);
}

PackedEntry::KeptPath PackedEntry::localKept() const {
  return bytes_ ? KeptPath{(head().flags & kLocalInFolder) != 0, text(kLocalPath)} : KeptPath{};
}

std::string PackedEntry::localPath(std::string_view folder) const {
  return localKept().whole(folder);
}

std::string PackedEntry::keyPath(std::string_view folder) const {
  return bytes_ ? KeptPath{(head().flags & kKeyInFolder) != 0, text(kKeyPath)}.whole(folder)
                : std::string();
}

bool PackedEntry::localPathIs(std::string_view path, std::string_view folder) const {
  return localKept().is(path, folder);
}

std::uint64_t PackedEntry::hashLocalPath(std::uint64_t seed, std::string_view folder) const {
  return localKept().hash(seed, folder);
}

ContainerEntry PackedEntry::unpack(std::string_view folder) const {
  ContainerEntry e;
  if (!bytes_) return e;
  e.url = url();
  e.entryType = entryType();
  e.size = size();
  e.lastModified = lastModified();
  e.lastAccess = lastAccess();
  e.expire = expire();
  e.lastSync = lastSync();
  e.hitRate = hitRate();
  e.useCount = useCount();
  e.exemptDelta = exemptDelta();
  e.headers = headers();
  e.fileExtension = fileExtension();
  e.localPath = localPath(folder);
  e.partition = partition();
  e.noCopy = noCopy();
  e.key = key();
  e.keyPath = keyPath(folder);
  return e;
}

std::uint64_t PackedEntry::hashText(std::uint64_t seed, std::string_view text) {
  // FNV-1a, which hashes a text in pieces as it hashes it whole.
  std::uint64_t h = seed;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace tessarine::browsercache
