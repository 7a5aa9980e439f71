#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::browsercache {

// The names a folder listing kept, side by side in one buffer. A million
// entry files' names cost their bytes and five more each, where a string
// apiece cost 64 (Chromium) to 80 (Firefox) bytes.
class FileNameList {
 public:
  // `name` holds no NUL (no file name does).
  void add(std::string_view name);
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  // Followed by a NUL in place, so data() may be opened as it is.
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t start = starts_[i];
    const std::uint32_t end = i + 1 < starts_.size() ? starts_[i + 1] : size32();
    return std::string_view(bytes_.data() + start, end - start - 1);
  }
  // Into byte order, which is the order a folder's entries are counted in.
  void sort();

 private:
  std::uint32_t size32() const { return static_cast<std::uint32_t>(bytes_.size()); }

  std::string bytes_;  // every name, each followed by a NUL
  std::vector<std::uint32_t> starts_;
};

}  // namespace tessarine::browsercache
