#include "browsercache/io/FileNameList.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace tessarine::browsercache {

void FileNameList::add(std::string_view name) {
  if (size_ % kNamesPerBlock == 0) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->starts.reserve(kNamesPerBlock);
  }
  Block& b = *blocks_.back();
  // A block of names this long is no folder's; refusing beats wrapping.
  if (b.bytes.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a folder's names are past 4 GB");
  b.starts.push_back(static_cast<std::uint32_t>(b.bytes.size()));
  b.bytes.append(name).push_back('\0');
  ++size_;
}

void FileNameList::sort() {
  std::vector<std::uint32_t> order(size_);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [this](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; });
  FileNameList sorted;
  for (const std::uint32_t i : order) sorted.add((*this)[i]);
  *this = std::move(sorted);
}

void FileNameList::releaseBefore(std::size_t end) {
  for (std::size_t b = 0; b < std::min(end / kNamesPerBlock, blocks_.size()); ++b)
    blocks_[b].reset();
}

}  // namespace tessarine::browsercache
