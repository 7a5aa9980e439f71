#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::browsercache {

// The names a folder listing kept, side by side in blocks of a few
// thousand. A million entry files' names cost their bytes and five more
// each, where a string apiece cost 64 (Chromium) to 80 (Firefox) bytes; and
// a pass lets go of each block once it has looked at its names.
class FileNameList {
 public:
  static constexpr std::size_t kNamesPerBlock = 4096;

  // `name` holds no NUL (no file name does).
  void add(std::string_view name);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Followed by a NUL in place, so data() may be opened as it is. Only
  // for names not released.
  std::string_view operator[](std::size_t i) const {
    const Block& b = *blocks_[i / kNamesPerBlock];
    const std::size_t at = i % kNamesPerBlock;
    const std::uint32_t start = b.starts[at];
    const std::size_t end = at + 1 < b.starts.size() ? b.starts[at + 1] : b.bytes.size();
    return std::string_view(b.bytes.data() + start, end - start - 1);
  }
  // Into byte order, which is the order a folder's entries are counted in.
  void sort();
  // Frees the names before `end` that their blocks hold alone; they are
  // not to be read again.
  void releaseBefore(std::size_t end);

 private:
  struct Block {
    std::string bytes;  // every name, each followed by a NUL
    std::vector<std::uint32_t> starts;
  };
  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace tessarine::browsercache
