#include "platform/urlcache/UrlCacheView.h"

namespace tessarine::urlcache {

using browsercache::Container;
using browsercache::ContainerEntry;

std::shared_ptr<UrlCacheView> UrlCacheView::build(
    const std::vector<std::shared_ptr<Container>>& containers) {
  auto view = std::make_shared<UrlCacheView>();
  std::vector<std::vector<ContainerEntry>> read;
  std::size_t total = 0;
  for (const auto& container : containers) {
    read.push_back(container ? container->enumerate() : std::vector<ContainerEntry>());
    total += read.back().size();
  }
  // Placed once and never moved again: the look-ups below name the
  // entries' own strings instead of copies of them.
  view->copies_.reserve(total);
  for (std::size_t c = 0; c < containers.size(); ++c) {
    for (ContainerEntry& entry : read[c]) view->copies_.push_back(Copy{containers[c], std::move(entry)});
    std::vector<ContainerEntry>().swap(read[c]);
  }
  view->byUrl_.reserve(total);
  view->byLocal_.reserve(total);
  for (std::size_t at = 0; at < view->copies_.size(); ++at) {
    const ContainerEntry& entry = view->copies_[at].entry;
    Url& url = view->byUrl_[entry.url];
    url.copies.push_back(at);
    if (url.copies.size() > 1 &&
        entry.lastAccess > view->copies_[url.copies[url.current]].entry.lastAccess)
      url.current = url.copies.size() - 1;
    if (!entry.localPath.empty()) view->byLocal_.emplace(entry.localPath, at);
  }
  return view;
}

const UrlCacheView::Copy* UrlCacheView::find(const std::string& url) const {
  const auto it = byUrl_.find(url);
  return it == byUrl_.end() ? nullptr : &copies_[it->second.copies[it->second.current]];
}

std::vector<const UrlCacheView::Copy*> UrlCacheView::copiesOf(const std::string& url) const {
  std::vector<const Copy*> out;
  const auto it = byUrl_.find(url);
  if (it != byUrl_.end())
    for (const std::size_t i : it->second.copies) out.push_back(&copies_[i]);
  return out;
}

const UrlCacheView::Copy* UrlCacheView::findLocal(const std::string& localPath) const {
  const auto it = byLocal_.find(localPath);
  return it == byLocal_.end() ? nullptr : &copies_[it->second];
}

void UrlCacheView::forget(const std::string& url) {
  const auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return;
  for (const std::size_t i : it->second.copies) byLocal_.erase(copies_[i].entry.localPath);
  byUrl_.erase(it);
  forgotten_.insert(url);
}

}  // namespace tessarine::urlcache
