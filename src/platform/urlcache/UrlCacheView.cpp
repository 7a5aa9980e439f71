#include "platform/urlcache/UrlCacheView.h"

#include <algorithm>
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

std::shared_ptr<UrlCacheView> UrlCacheView::build(
    const std::vector<std::shared_ptr<Container>>& containers) {
  auto view = std::make_shared<UrlCacheView>();
  view->seed_ = processSeed();
  for (const auto& container : containers) {
    const std::size_t before = view->entries_.size();
    view->containers_.push_back(container);
    view->folders_.push_back(container ? container->folder() : std::string());
    if (container) {
      const std::string& folder = view->folders_.back();
      // Packed as they are read: the cache is never held twice.
      container->enumerateInto([&](ContainerEntry&& entry) {
        if (view->entries_.size() < kNone) view->entries_.emplace_back(entry, folder);
      });
    }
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
  localSlots_.assign(mask + 1, kNone);
  nextCopy_.assign(n, kNone);
  current_.assign(n, kNone);
  forgotten_.assign(n, false);
  // The last copy of each URL so far, at its first: a URL held many times
  // is still indexed in linear time.
  std::vector<std::uint32_t> lastCopy(n, kNone);
  for (std::uint32_t i = 0; i < n; ++i) {
    const PackedEntry& entry = entries_[i];
    std::size_t slot = PackedEntry::hashText(seed_, entry.url()) & mask;
    while (urlSlots_[slot] != kNone && entries_[urlSlots_[slot]].url() != entry.url())
      slot = (slot + 1) & mask;
    const std::uint32_t first = urlSlots_[slot];
    if (first == kNone) {
      urlSlots_[slot] = current_[i] = lastCopy[i] = i;
    } else {
      nextCopy_[lastCopy[first]] = i;
      lastCopy[first] = i;
      if (entry.lastAccess() > entries_[current_[first]].lastAccess()) current_[first] = i;
    }
    if (!entry.hasLocalPath()) continue;
    const std::uint64_t hash = localHash(i);
    slot = hash & mask;
    bool taken = false;  // the first entry with a path keeps it
    for (; localSlots_[slot] != kNone && !taken; slot = (slot + 1) & mask) {
      const std::uint32_t other = localSlots_[slot];
      taken = localHash(other) == hash &&
              entries_[other].localPathIs(entry.localPath(folder(i)), folder(other));
    }
    if (!taken) localSlots_[slot] = i;
  }
}

const std::shared_ptr<Container>& UrlCacheView::container(std::size_t at) const {
  const auto end = std::upper_bound(containerEnds_.begin(), containerEnds_.end(), at);
  return containers_[static_cast<std::size_t>(end - containerEnds_.begin())];
}

std::string_view UrlCacheView::folder(std::size_t at) const {
  const auto end = std::upper_bound(containerEnds_.begin(), containerEnds_.end(), at);
  return folders_[static_cast<std::size_t>(end - containerEnds_.begin())];
}

ContainerEntry UrlCacheView::unpack(std::size_t at) const {
  return entries_[at].unpack(folder(at));
}

std::uint64_t UrlCacheView::localHash(std::size_t at) const {
  return entries_[at].hashLocalPath(seed_, folder(at));
}

std::uint32_t UrlCacheView::firstCopy(std::string_view url) const {
  if (urlSlots_.empty()) return kNone;
  const std::size_t mask = urlSlots_.size() - 1;
  for (std::size_t slot = PackedEntry::hashText(seed_, url) & mask; urlSlots_[slot] != kNone;
       slot = (slot + 1) & mask)
    if (entries_[urlSlots_[slot]].url() == url) return urlSlots_[slot];
  return kNone;
}

std::optional<std::size_t> UrlCacheView::find(std::string_view url) const {
  const std::uint32_t first = firstCopy(url);
  if (first == kNone || forgotten_[first]) return std::nullopt;
  return current_[first];
}

std::vector<std::size_t> UrlCacheView::copiesOf(std::string_view url) const {
  std::vector<std::size_t> out;
  const std::uint32_t first = firstCopy(url);
  if (first == kNone || forgotten_[first]) return out;
  for (std::uint32_t i = first; i != kNone; i = nextCopy_[i]) out.push_back(i);
  return out;
}

std::optional<std::size_t> UrlCacheView::findLocal(std::string_view localPath) const {
  if (localSlots_.empty()) return std::nullopt;
  const std::uint64_t hash = PackedEntry::hashText(seed_, localPath);
  const std::size_t mask = localSlots_.size() - 1;
  for (std::size_t slot = hash & mask; localSlots_[slot] != kNone; slot = (slot + 1) & mask) {
    const std::uint32_t i = localSlots_[slot];
    if (localHash(i) == hash && entries_[i].localPathIs(localPath, folder(i))) {
      if (forgotten_[i]) return std::nullopt;
      return i;
    }
  }
  return std::nullopt;
}

void UrlCacheView::forget(std::string_view url) {
  const std::uint32_t first = firstCopy(url);
  if (first == kNone || forgotten_[first]) return;
  for (std::uint32_t i = first; i != kNone; i = nextCopy_[i]) forgotten_[i] = true;
  forgotAny_ = true;
}

bool UrlCacheView::forgotten(std::string_view url) const {
  const std::uint32_t first = firstCopy(url);
  return first != kNone && forgotten_[first];
}

}  // namespace tessarine::urlcache
