#include "browsercache/io/FileNameList.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace tessarine::browsercache {

void FileNameList::add(std::string_view name) {
  // A listing is capped far below this; refusing beats wrapping an offset.
  if (bytes_.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a folder's names are past 4 GB");
  starts_.push_back(size32());
  bytes_.append(name).push_back('\0');
}

void FileNameList::sort() {
  std::vector<std::uint32_t> order(starts_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [this](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; });
  FileNameList sorted;
  sorted.bytes_.reserve(bytes_.size());
  sorted.starts_.reserve(starts_.size());
  for (const std::uint32_t i : order) sorted.add((*this)[i]);
  *this = std::move(sorted);
}

}  // namespace tessarine::browsercache
