#include "platform/urlcache/UrlCacheView.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace tessarine::urlcache {

using browsercache::Container;
using browsercache::ContainerEntry;
using browsercache::PackedEntry;

namespace {

// One seed for the process: a cache cannot be made to collide on purpose.
std::uint64_t processSeed() {
  static const std::uint64_t seed = [] {
    std::random_device random;
    return (std::uint64_t{random()} << 32) ^ random() ^ 0xcbf29ce484222325ull;
  }();
  return seed;
}

std::size_t tableSize(std::size_t entries) {
  std::size_t size = 16;
  while (size < entries * 2) size *= 2;
  return size;
}

}  // namespace

// Packs each entry as its container reads it: the cache is never held twice.
class UrlCacheView::Sink : public browsercache::EntrySink {
 public:
  Sink(UrlCacheView& view, std::string_view folder) : view_(view), folder_(folder) {}
  void operator()(ContainerEntry&& entry) const override {
    if (full()) return;
    view_.entries_.push_back(Record{PackedEntry(entry, folder_)});
  }
  void operator()(const PackedEntry& base, std::string_view folder, std::string_view localName,
                  std::string_view fileExtension) const override {
    // Shared only when its paths continue the folder this snapshot knows
    // the container by, and its names have room.
    if (full()) return;
    std::optional<std::uint32_t> at;
    if (folder == folder_ && localName.size() <= 0xFFFF && fileExtension.size() <= 0xFF)
      at = view_.names_.append(localName, fileExtension);
    if (!at) {
      EntrySink::operator()(base, folder, localName, fileExtension);
      return;
    }
    view_.entries_.push_back(Record{base, *at, static_cast<std::uint16_t>(localName.size()),
                                    static_cast<std::uint8_t>(fileExtension.size()), true});
  }

 private:
  bool full() const { return view_.entries_.size() >= kNone; }
  UrlCacheView& view_;
  std::string_view folder_;
};

std::optional<std::uint32_t> UrlCacheView::Names::append(std::string_view name,
                                                         std::string_view suffix) {
  const std::size_t length = name.size() + suffix.size();
  if (length >= kBlockSize) return std::nullopt;
  // An offset always lies inside its block, even that of an empty name.
  if (used_ + length >= kBlockSize) {
    if (blocks_.size() >= (std::size_t{1} << (32 - kBlockBits))) return std::nullopt;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    used_ = 0;
  }
  char* to = blocks_.back().get() + used_;
  std::copy(name.begin(), name.end(), to);
  std::copy(suffix.begin(), suffix.end(), to + name.size());
  const auto at = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockBits) | used_);
  used_ += length;
  return at;
}

std::shared_ptr<UrlCacheView> UrlCacheView::build(
    const std::vector<std::shared_ptr<Container>>& containers) {
  auto view = std::make_shared<UrlCacheView>();
  view->seed_ = processSeed();
  for (const auto& container : containers) {
    const std::size_t before = view->entries_.size();
    view->containers_.push_back(container);
    view->folders_.push_back(container ? container->folder() : std::string());
    if (container) container->enumerateInto(Sink(*view, view->folders_.back()));
    view->perContainer_.push_back(view->entries_.size() - before);
    view->containerEnds_.push_back(view->entries_.size());
  }
  view->entries_.shrink_to_fit();
  view->index();
  return view;
}

void UrlCacheView::index() {
  const std::size_t n = entries_.size();
  const std::size_t mask = tableSize(n) - 1;
  urlSlots_.assign(mask + 1, kNone);
  forgotten_.assign(n, false);
  // The last copy of each URL so far, at its first: a URL held many times
  // is still indexed in linear time. The copies' tables are made at the
  // first URL held twice: most caches hold each URL once.
  std::vector<std::uint32_t> lastCopy;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Entry entry = this->entry(i);
    std::size_t slot = PackedEntry::hashText(seed_, entry.url()) & mask;
    while (urlSlots_[slot] != kNone && entries_[urlSlots_[slot]].packed.url() != entry.url())
      slot = (slot + 1) & mask;
    const std::uint32_t first = urlSlots_[slot];
    if (first == kNone) {
      urlSlots_[slot] = i;
    } else {
      if (nextCopy_.empty()) {
        // Until now each entry was its URL's only copy.
        nextCopy_.assign(n, kNone);
        current_.resize(n);
        std::iota(current_.begin(), current_.end(), 0u);
        lastCopy = current_;
      }
      nextCopy_[lastCopy[first]] = i;
      lastCopy[first] = i;
      if (entry.lastAccess() > entries_[current_[first]].packed.lastAccess()) current_[first] = i;
    }
  }
}

void UrlCacheView::indexLocalPaths() const {
  std::size_t withPath = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) withPath += entry(i).hasLocalPath();
  if (withPath == 0) return;
  const std::size_t mask = tableSize(withPath) - 1;
  localSlots_.assign(mask + 1, kNone);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    const Entry entry = this->entry(i);
    if (!entry.hasLocalPath()) continue;
    const std::uint64_t hash = localHash(i);
    std::size_t slot = hash & mask;
    bool taken = false;  // the first entry with a path keeps it
    for (; localSlots_[slot] != kNone && !taken; slot = (slot + 1) & mask) {
      const std::uint32_t other = localSlots_[slot];
      taken = localHash(other) == hash && this->entry(other).localPathIs(entry.localPath());
    }
    if (!taken) localSlots_[slot] = i;
  }
}

std::size_t UrlCacheView::containerOf(std::size_t at) const {
  const auto end = std::upper_bound(containerEnds_.begin(), containerEnds_.end(), at);
  return static_cast<std::size_t>(end - containerEnds_.begin());
}

const std::shared_ptr<Container>& UrlCacheView::container(std::size_t at) const {
  return containers_[containerOf(at)];
}

std::string_view UrlCacheView::folder(std::size_t at) const { return folders_[containerOf(at)]; }

UrlCacheView::Entry UrlCacheView::entry(std::size_t at) const {
  const std::size_t c = containerOf(at);
  return Entry(entries_[at], containers_[c].get(), folders_[c], names_);
}

std::uint64_t UrlCacheView::localHash(std::size_t at) const {
  return entry(at).hashLocalPath(seed_);
}

const PackedEntry& UrlCacheView::Entry::packed() const { return record_.packed; }

std::string_view UrlCacheView::Entry::localName() const {
  return names_.at(record_.nameAt, record_.nameLength);
}

std::string_view UrlCacheView::Entry::fileExtension() const {
  if (!record_.shared) return record_.packed.fileExtension();
  return names_.at(record_.nameAt + record_.nameLength, record_.suffixLength);
}

bool UrlCacheView::Entry::hasLocalPath() const {
  return record_.shared ? record_.nameLength != 0 : record_.packed.hasLocalPath();
}

PackedEntry::KeptPath UrlCacheView::Entry::localKept() const {
  if (!record_.shared) return record_.packed.localKept();
  // A shared entry's local copy lies in the folder, by this snapshot's name.
  return PackedEntry::KeptPath{record_.nameLength != 0, localName()};
}

std::string UrlCacheView::Entry::localPath() const { return localKept().whole(folder_); }

bool UrlCacheView::Entry::localPathIs(std::string_view path) const {
  return localKept().is(path, folder_);
}

std::uint64_t UrlCacheView::Entry::hashLocalPath(std::uint64_t seed) const {
  return localKept().hash(seed, folder_);
}

std::string UrlCacheView::Entry::headers() const {
  if (record_.packed.headersHeld() || !container_) return std::string(record_.packed.headers());
  std::string text;
  container_->readHeaders(unpack(), &text);
  return text;
}

ContainerEntry UrlCacheView::Entry::unpack() const {
  ContainerEntry e = record_.packed.unpack(folder_);
  if (record_.shared) {
    e.localPath = localPath();
    e.fileExtension = fileExtension();
  }
  return e;
}

std::uint32_t UrlCacheView::firstCopy(std::string_view url) const {
  if (urlSlots_.empty()) return kNone;
  const std::size_t mask = urlSlots_.size() - 1;
  for (std::size_t slot = PackedEntry::hashText(seed_, url) & mask; urlSlots_[slot] != kNone;
       slot = (slot + 1) & mask)
    if (entries_[urlSlots_[slot]].packed.url() == url) return urlSlots_[slot];
  return kNone;
}

std::optional<std::size_t> UrlCacheView::find(std::string_view url) const {
  const std::uint32_t first = firstCopy(url);
  if (first == kNone || forgotten_[first]) return std::nullopt;
  return current_.empty() ? first : current_[first];
}

std::uint32_t UrlCacheView::nextCopy(std::uint32_t at) const {
  return nextCopy_.empty() ? kNone : nextCopy_[at];
}

std::vector<std::size_t> UrlCacheView::copiesOf(std::string_view url) const {
  std::vector<std::size_t> out;
  const std::uint32_t first = firstCopy(url);
  if (first == kNone || forgotten_[first]) return out;
  for (std::uint32_t i = first; i != kNone; i = nextCopy(i)) out.push_back(i);
  return out;
}

std::optional<std::size_t> UrlCacheView::findLocal(std::string_view localPath) const {
  std::call_once(localIndexed_, [this] { indexLocalPaths(); });
  if (localSlots_.empty()) return std::nullopt;
  const std::uint64_t hash = PackedEntry::hashText(seed_, localPath);
  const std::size_t mask = localSlots_.size() - 1;
  for (std::size_t slot = hash & mask; localSlots_[slot] != kNone; slot = (slot + 1) & mask) {
    const std::uint32_t i = localSlots_[slot];
    if (localHash(i) == hash && entry(i).localPathIs(localPath)) {
      if (forgotten_[i]) return std::nullopt;
      return i;
    }
  }
  return std::nullopt;
}

void UrlCacheView::forget(std::string_view url) {
  const std::uint32_t first = firstCopy(url);
  if (first == kNone || forgotten_[first]) return;
  for (std::uint32_t i = first; i != kNone; i = nextCopy(i)) forgotten_[i] = true;
  forgotAny_ = true;
}

bool UrlCacheView::forgotten(std::string_view url) const {
  const std::uint32_t first = firstCopy(url);
  return first != kNone && forgotten_[first];
}

}  // namespace tessarine::urlcache
