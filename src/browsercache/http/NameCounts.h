#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tessarine::browsercache {

// The last counter given to each name, by a hash of the name: a slot of 8
// bytes a name, since one pass names a million. Two names meeting on one
// hash only count on from each other; they stay apart by their texts.
class NameCounts {
 public:
  // Makes room for `names` names at once, so a large pass never copies
  // the table as it grows.
  void reserve(std::size_t names);
  // The counter for one more name of hash `hash`: 1 for the first.
  std::uint64_t next(std::size_t hash);

 private:
  static constexpr int kCountBits = 24;
  static constexpr std::uint64_t kMaxCount = (std::uint64_t{1} << kCountBits) - 1;
  void grow() { rebuild(std::max<std::size_t>(1024, slots_.size() * 2)); }
  void rebuild(std::size_t slots);
  // Where a tag's search starts: its bits above the one always set.
  static std::size_t home(std::uint64_t tag) { return static_cast<std::size_t>(tag >> 1); }
  std::vector<std::uint64_t> slots_;  // tag << kCountBits | count; 0 where free
  std::size_t used_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> past_;  // by tag: counters past kMaxCount
};

}  // namespace tessarine::browsercache
