#include "platform/urlcache/UrlCacheView.h"

namespace tessarine::urlcache {

using browsercache::Container;
using browsercache::ContainerEntry;

std::shared_ptr<UrlCacheView> UrlCacheView::build(
    const std::vector<std::shared_ptr<Container>>& containers) {
  auto view = std::make_shared<UrlCacheView>();
  for (const auto& container : containers) {
    if (!container) continue;
    std::vector<ContainerEntry> entries = container->enumerate();
    view->copies_.reserve(view->copies_.size() + entries.size());
    view->byUrl_.reserve(view->byUrl_.size() + entries.size());
    view->byLocal_.reserve(view->byLocal_.size() + entries.size());
    for (ContainerEntry& entry : entries) {
      const std::size_t at = view->copies_.size();
      Url& url = view->byUrl_[entry.url];
      url.copies.push_back(at);
      if (url.copies.size() > 1 &&
          entry.lastAccess > view->copies_[url.copies[url.current]].entry.lastAccess)
        url.current = url.copies.size() - 1;
      if (!entry.localPath.empty()) view->byLocal_.emplace(entry.localPath, at);
      view->copies_.push_back(Copy{container, std::move(entry)});
    }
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
