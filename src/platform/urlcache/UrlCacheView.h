#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "browsercache/Container.h"

namespace tessarine::urlcache {

// One snapshot of every served container: every stored response is an
// entry of its own (a URL held by two caches, or by one cache under two
// partitions, is two entries), in enumeration order. Looked up by URL, the
// most recently used copy stands for it.
class UrlCacheView {
 public:
  struct Copy {
    std::shared_ptr<browsercache::Container> container;  // kept alive with the snapshot
    browsercache::ContainerEntry entry;
  };

  // Enumerates `containers` (nullptr slots skipped) in order.
  static std::shared_ptr<UrlCacheView> build(
      const std::vector<std::shared_ptr<browsercache::Container>>& containers);

  // Every entry, in enumeration order.
  const std::vector<Copy>& copies() const { return copies_; }
  // The most recently used copy of `url`, or nullptr.
  const Copy* find(const std::string& url) const;
  // Every copy of `url`, in enumeration order.
  std::vector<const Copy*> copiesOf(const std::string& url) const;
  // The copy whose local path is `localPath`, or nullptr.
  const Copy* findLocal(const std::string& localPath) const;
  // Removes the URL from the look-ups; copies() keeps it, so an enumeration
  // under way goes on unchanged.
  void forget(const std::string& url);
  // Whether forget() took the URL out.
  bool forgotten(const std::string& url) const { return forgotten_.count(url) != 0; }
  bool forgotAny() const { return !forgotten_.empty(); }

 private:
  struct Url {
    std::vector<std::size_t> copies;  // into copies_, in enumeration order
    std::size_t current = 0;          // the most recently used
  };
  std::vector<Copy> copies_;
  // Keyed by the strings of the entries in copies_, which never move.
  std::unordered_map<std::string_view, Url> byUrl_;
  std::unordered_map<std::string_view, std::size_t> byLocal_;
  std::unordered_set<std::string> forgotten_;
};

}  // namespace tessarine::urlcache
