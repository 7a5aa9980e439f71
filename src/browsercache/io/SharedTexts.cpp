#include "browsercache/io/SharedTexts.h"

namespace tessarine::browsercache {

SharedTexts& SharedTexts::pool() {
  // Never destroyed: entries held by other statics may outlive it.
  static SharedTexts* const texts = new SharedTexts;
  return *texts;
}

const SharedText* SharedTexts::take(std::string_view text) {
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

void SharedTexts::hold(const SharedText* text) {
  const std::lock_guard lock(mutex_);
  ++text->holders;
}

void SharedTexts::drop(const SharedText* text) {
  const std::lock_guard lock(mutex_);
  const auto it = held_.find(std::string_view(text->text));
  if (it != held_.end() && --it->second->holders == 0) held_.erase(it);
}

}  // namespace tessarine::browsercache
