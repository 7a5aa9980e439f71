#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessarine::browsercache {

// A text held once however many entries hold it (a site's partition, a
// response's types), counted by its holders.
struct SharedText {
  mutable std::size_t holders;  // guarded by the pool's mutex
  std::string text;
};

// Every shared text in use. Safe from any thread.
class SharedTexts {
 public:
  static SharedTexts& pool();
  // The shared copy of `text`, with one more holder.
  const SharedText* take(std::string_view text);
  // One more holder of `text`, which is held.
  void hold(const SharedText* text);
  // One holder fewer; the last one's going frees the text.
  void drop(const SharedText* text);

 private:
  std::mutex mutex_;
  // Keyed by a view of the text the value holds.
  std::unordered_map<std::string_view, std::unique_ptr<SharedText>> held_;
};

}  // namespace tessarine::browsercache
