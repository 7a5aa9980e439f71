#include "browsercache/PackedEntry.h"

#include <algorithm>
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

// A number takes as many bytes as it needs, low first; a whole number of
// seconds in FILETIME's ticks (every time a store keeps to the second) is
// stored in seconds. Its form is a nibble: the bytes less one, and this.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr unsigned kInSeconds = 8;

unsigned formOf(std::uint64_t v) {
  const bool seconds = v % kTicksPerSecond == 0;
  if (seconds) v /= kTicksPerSecond;
  return static_cast<unsigned>((std::bit_width(v) + 7) / 8 - 1) | (seconds ? kInSeconds : 0);
}

std::size_t bytesOfForm(unsigned form) { return (form & 7) + 1; }

char* putNumber(char* at, std::uint64_t v, unsigned form) {
  if (form & kInSeconds) v /= kTicksPerSecond;
  for (std::size_t i = 0; i < bytesOfForm(form); ++i, v >>= 8) *at++ = static_cast<char>(v);
  return at;
}

std::uint64_t getNumber(const char* at, unsigned form) {
  std::uint64_t v = 0;
  for (std::size_t i = bytesOfForm(form); i-- > 0;)
    v = v << 8 | static_cast<unsigned char>(at[i]);
  return form & kInSeconds ? v * kTicksPerSecond : v;
}

// A key path names its file by a long run of hex digits (a hash: Chromium's
// "0123456789abcdef_0", Firefox's 40 digits): the first run of at least 16
// digits of one letter case, an even number of them, is kept as its bytes.
struct HexRun {
  std::size_t at = 0, digits = 0;
  bool lower = false;
};

int hexDigit(char c, bool* lower, bool* upper) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return *lower = true, c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return *upper = true, c - 'A' + 10;
  return -1;
}

HexRun hexRunOf(std::string_view text) {
  constexpr std::size_t kLeast = 16;
  for (std::size_t i = 0; i < text.size();) {
    bool lower = false, upper = false;
    std::size_t end = i;
    while (end < text.size()) {
      bool l = lower, u = upper;
      if (hexDigit(text[end], &l, &u) < 0 || (l && u)) break;
      lower = l, upper = u, ++end;
    }
    const std::size_t digits = (end - i) & ~std::size_t{1};
    if (digits >= kLeast) return HexRun{i, digits, lower};
    i = end == i ? i + 1 : end;
  }
  return {};
}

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
  // The numbers stored: the wides not zero nor repeated, then the narrows
  // not zero.
  std::uint64_t numbers[int{kWides} + int{kNarrows}];
  int count = 0;
  for (int i = 0; i < kWides; ++i)
    if (storedWides(present) & (1u << i)) numbers[count++] = wides[i];
  for (const std::uint32_t v : narrows)
    if (v) numbers[count++] = v;
  std::size_t total = sizeof(Head) + (e.partition.empty() ? 0 : sizeof(const SharedText*));
  total += formBytes(count);
  for (int n = 0; n < count; ++n) total += bytesOfForm(formOf(numbers[n]));
  const HexRun run = hexRunOf(keyPath);
  std::size_t kept[kTexts];
  for (int i = 0; i < kTexts; ++i) kept[i] = texts[i].size();
  if (run.digits) {
    textBits |= run.lower ? kKeyHexLower : kKeyHex;
    kept[kKeyPath] -= run.digits / 2;
    total += lengthBytes(run.at) + lengthBytes(run.digits / 2);
  }
  for (int i = 0; i < kTexts; ++i) {
    if (texts[i].empty()) continue;
    textBits |= 1u << i;
    total += lengthBytes(kept[i]) + kept[i];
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
  for (int i = 0; i < kTexts; ++i)
    if (!texts[i].empty()) at = putLength(at, kept[i]);
  if (run.digits) at = putLength(putLength(at, run.at), run.digits / 2);
  char* forms = at;
  std::memset(forms, 0, formBytes(count));
  at += formBytes(count);
  for (int n = 0; n < count; ++n) {
    const unsigned form = formOf(numbers[n]);
    forms[n / 2] = static_cast<char>(forms[n / 2] | form << (4 * (n % 2)));
    at = putNumber(at, numbers[n], form);
  }
  for (int i = 0; i < kTexts; ++i) {
    std::string_view t = texts[i];
    if (i == kKeyPath && run.digits) {
      at = std::copy_n(t.data(), run.at, at);
      for (std::size_t d = run.at; d < run.at + run.digits; d += 2) {
        bool l = false, u = false;
        *at++ = static_cast<char>(hexDigit(t[d], &l, &u) << 4 | hexDigit(t[d + 1], &l, &u));
      }
      t.remove_prefix(run.at + run.digits);
    }
    at = std::copy(t.begin(), t.end(), at);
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

std::size_t PackedEntry::formBytes(int numbers) { return static_cast<std::size_t>(numbers + 1) / 2; }

int PackedEntry::numbersStored(unsigned present) {
  return std::popcount(storedWides(present)) + std::popcount(present >> kWides & ((1u << kNarrows) - 1));
}

PackedEntry::Layout PackedEntry::layout() const {
  Layout l;
  const char* at = bytes_ + lengthsAt();
  const unsigned textBits = head().texts;
  for (int i = 0; i < kTexts; ++i)
    if (textBits & (1u << i)) at = getLength(at, &l.lengths[i]);
  if (textBits & (kKeyHex | kKeyHexLower)) at = getLength(getLength(at, &l.hexAt), &l.hexBytes);
  l.forms = static_cast<std::size_t>(at - bytes_);
  const int count = numbersStored(head().present);
  l.texts = l.forms + formBytes(count);
  for (int n = 0; n < count; ++n) l.texts += bytesOfForm(formAt(l, n));
  return l;
}

unsigned PackedEntry::formAt(const Layout& l, int n) const {
  return static_cast<unsigned char>(bytes_[l.forms + n / 2]) >> (4 * (n % 2)) & 0xF;
}

std::uint64_t PackedEntry::number(int n) const {
  const Layout l = layout();
  std::size_t at = l.forms + formBytes(numbersStored(head().present));
  for (int k = 0; k < n; ++k) at += bytesOfForm(formAt(l, k));
  return getNumber(bytes_ + at, formAt(l, n));
}

std::uint64_t PackedEntry::wide(Wide which) const {
  if (!bytes_) return 0;
  const unsigned present = head().present;
  if (!(present & (1u << which))) return 0;
  int stored = which;
  while (stored > 0 && (present >> (kRepeatShift + stored - 1) & 1)) --stored;
  return number(std::popcount(storedWides(present) & ((1u << stored) - 1)));
}

std::uint32_t PackedEntry::narrow(Narrow which) const {
  if (!bytes_) return 0;
  const unsigned present = head().present;
  const unsigned narrows = present >> kWides & ((1u << kNarrows) - 1);
  if (!(narrows & (1u << which))) return 0;
  return static_cast<std::uint32_t>(number(std::popcount(storedWides(present)) +
                                           std::popcount(narrows & ((1u << which) - 1))));
}

std::string_view PackedEntry::text(Text which) const {
  if (!bytes_) return {};
  const Layout l = layout();
  std::size_t at = l.texts;
  for (int i = 0; i < which; ++i) at += l.lengths[i];
  return std::string_view(bytes_ + at, l.lengths[which]);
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
  if (!bytes_) return std::string();
  const std::string_view kept = text(kKeyPath);
  const unsigned hex = head().texts & (kKeyHex | kKeyHexLower);
  if (!hex) return KeptPath{(head().flags & kKeyInFolder) != 0, kept}.whole(folder);
  const Layout l = layout();
  const char* digits = hex == kKeyHexLower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string whole(kept.substr(0, l.hexAt));
  for (std::size_t i = l.hexAt; i < l.hexAt + l.hexBytes; ++i) {
    const auto b = static_cast<unsigned char>(kept[i]);
    whole.push_back(digits[b >> 4]);
    whole.push_back(digits[b & 0xF]);
  }
  whole.append(kept.substr(l.hexAt + l.hexBytes));
  return KeptPath{(head().flags & kKeyInFolder) != 0, whole}.whole(folder);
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
