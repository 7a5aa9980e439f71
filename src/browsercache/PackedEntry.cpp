#include "browsercache/PackedEntry.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <limits>
#include <new>
#include <stdexcept>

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

}  // namespace

struct SharedText {
  std::size_t holders;  // guarded by the pool's mutex
  std::string text;
};

namespace {

// Every shared text in use, each held once and counted by its holders.
class SharedTexts {
 public:
  static SharedTexts& pool() {
    // Never destroyed: entries held by other statics may outlive it.
    static SharedTexts* const texts = new SharedTexts;
    return *texts;
  }
  const SharedText* take(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const auto it = held_.find(text);
    if (it != held_.end()) {
      ++it->second->holders;
      return it->second.get();
    }
    auto made = std::make_unique<SharedText>(SharedText{1, std::string(text)});
    const SharedText* at = made.get();
    held_.emplace(made->text, std::move(made));
    return at;
  }
  void drop(const SharedText* text) {
    const std::lock_guard lock(mutex_);
    const auto it = held_.find(std::string_view(text->text));
    if (it != held_.end() && --it->second->holders == 0) held_.erase(it);
  }

 private:
  std::mutex mutex_;
  // Keyed by a view of the text the value holds.
  std::unordered_map<std::string_view, std::unique_ptr<SharedText>> held_;
};

}  // namespace

PackedEntry::PackedEntry(const ContainerEntry& e, std::string_view folder, bool holdHeaders) {
  std::string_view local = e.localPath, keyPath = e.keyPath;
  const bool localInFolder = insideFolder(local, folder, &local);
  const bool keyInFolder = insideFolder(keyPath, folder, &keyPath);
  const std::string_view texts[kTexts] = {e.url, holdHeaders ? e.headers : std::string_view(),
                                          e.fileExtension, local, keyPath};
  std::size_t total = sizeof(Head) + (e.partition.empty() ? 0 : sizeof(const SharedText*));
  for (const std::string_view t : texts) {
    // No store reads a text this long; refusing it beats cutting it short.
    if (t.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("an entry's text is past 4 GB");
    total += t.size();
  }
  static_assert(alignof(Head) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  // Each byte more moves a million entries into malloc's next size class.
  static_assert(sizeof(Head) <= 96);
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
  h->hasPartition = partition != nullptr;
  if (partition) std::memcpy(bytes + sizeof(Head), &partition, sizeof partition);
  h->size = e.size;
  h->lastModified = e.lastModified;
  h->lastAccess = e.lastAccess;
  h->expire = e.expire;
  h->lastSync = e.lastSync;
  h->key = e.key;
  h->entryType = e.entryType;
  h->hitRate = e.hitRate;
  h->useCount = e.useCount;
  h->exemptDelta = e.exemptDelta;
  h->noCopy = static_cast<std::uint8_t>(e.noCopy);
  h->localInFolder = localInFolder;
  h->keyInFolder = keyInFolder;
  h->headersHeld = holdHeaders;
  char* at = bytes + sizeof(Head) + (partition ? sizeof partition : 0);
  for (int i = 0; i < kTexts; ++i) {
    h->length[i] = static_cast<std::uint32_t>(texts[i].size());
    if (!texts[i].empty()) std::memcpy(at, texts[i].data(), texts[i].size());
    at += texts[i].size();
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

std::string_view PackedEntry::text(Text which) const {
  if (!bytes_) return {};
  const Head& h = head();
  std::size_t at = textsAt();
  for (int i = 0; i < which; ++i) at += h.length[i];
  return std::string_view(bytes_ + at, h.length[which]);
}

const SharedText* PackedEntry::sharedPartition() const {
  if (!bytes_ || !head().hasPartition) return nullptr;
  const SharedText* partition = nullptr;
  std::memcpy(&partition, bytes_ + sizeof(Head), sizeof partition);
  return partition;
}

std::size_t PackedEntry::textsAt() const {
  return sizeof(Head) + (head().hasPartition ? sizeof(const SharedText*) : 0);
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
  return bytes_ ? KeptPath{head().localInFolder, text(kLocalPath)} : KeptPath{};
}

std::string PackedEntry::localPath(std::string_view folder) const {
  return localKept().whole(folder);
}

std::string PackedEntry::keyPath(std::string_view folder) const {
  return bytes_ ? KeptPath{head().keyInFolder, text(kKeyPath)}.whole(folder) : std::string();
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
  const Head& h = head();
  e.url = url();
  e.entryType = h.entryType;
  e.size = h.size;
  e.lastModified = h.lastModified;
  e.lastAccess = h.lastAccess;
  e.expire = h.expire;
  e.lastSync = h.lastSync;
  e.hitRate = h.hitRate;
  e.useCount = h.useCount;
  e.exemptDelta = h.exemptDelta;
  e.headers = headers();
  e.fileExtension = fileExtension();
  e.localPath = localPath(folder);
  e.partition = partition();
  e.noCopy = noCopy();
  e.key = h.key;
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
