/*
 * Hands out a counter per name from a linear-probed table of 64-bit slots, each a hash tag above a
 * 24-bit count; rebuild() re-places every used slot when reserve() or the three-quarters load
 * limit calls for a larger power-of-two table.
 */
#include "browsercache/http/NameCounts.h"

#include <algorithm>
#include <utility>

namespace tessarine::browsercache {

std::uint64_t NameCounts::next(std::size_t hash) {
  // An empty table meets this test (4 > 0), so it grows to 1024 slots before any mask is taken.
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  // The hash's top 40 bits, the lowest set so that no used slot is 0.
  const std::uint64_t tag = (std::uint64_t{hash} >> kCountBits) | 1;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = home(tag) & mask;; at = (at + 1) & mask) {
    std::uint64_t& slot = slots_[at];
    if (slot == 0) {
      slot = tag << kCountBits | 1;
      ++used_;
      return 1;
    }
    if (slot >> kCountBits != tag) continue;
    if ((slot & kMaxCount) < kMaxCount) return ++slot & kMaxCount;
    return kMaxCount + ++past_[tag];
  }
}

void NameCounts::reserve(std::size_t names) {
  std::size_t slots = 1024;
  while (slots / 4 * 3 < names) slots *= 2;
  if (slots > slots_.size()) rebuild(slots);
}

void NameCounts::rebuild(std::size_t slots) {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = home(slot >> kCountBits) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

}  // namespace tessarine::browsercache
