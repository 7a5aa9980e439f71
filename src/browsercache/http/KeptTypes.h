#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::browsercache {

// What a store's memory of an entry keeps to name and decode its body: the
// response's Content-Type and Content-Encoding and, once the body was
// sniffed, what the sniffer said. Behind one pointer, in one allocation
// sized to the texts (none while all are empty), since a million entries
// each kept three strings' worth of it before.
class KeptTypes {
 public:
  KeptTypes() = default;
  KeptTypes(std::string_view contentType, std::string_view contentEncoding)
      : KeptTypes(contentType, contentEncoding, std::nullopt) {}

  std::string_view contentType() const { return text(0); }
  std::string_view contentEncoding() const { return text(1); }
  // Nothing until the sniffer was asked; "" when it told nothing.
  std::optional<std::string> sniffedType() const {
    if (!bytes_ || !bytes_[kSniffedFlag]) return std::nullopt;
    return std::string(text(2));
  }
  void setSniffedType(std::string_view type) {
    *this = KeptTypes(contentType(), contentEncoding(), type);
  }

 private:
  static constexpr std::size_t kTexts = 3;
  static constexpr std::size_t kSniffedFlag = kTexts * sizeof(std::uint32_t);
  static constexpr std::size_t kHead = kSniffedFlag + 1;

  KeptTypes(std::string_view type, std::string_view encoding,
            std::optional<std::string_view> sniffed) {
    const std::string_view texts[kTexts] = {type, encoding, sniffed.value_or(std::string_view())};
    if (texts[0].empty() && texts[1].empty() && !sniffed) return;
    std::size_t total = kHead;
    for (const std::string_view t : texts) total += t.size();
    bytes_ = std::make_unique<char[]>(total);
    char* at = bytes_.get() + kHead;
    for (std::size_t i = 0; i < kTexts; ++i) {
      // Header values are far below 4 GB; a longer one is cut, never overrun.
      const auto length = static_cast<std::uint32_t>(
          std::min<std::size_t>(texts[i].size(), UINT32_MAX));
      std::memcpy(bytes_.get() + i * sizeof length, &length, sizeof length);
      if (length) std::memcpy(at, texts[i].data(), length);
      at += length;
    }
    bytes_[kSniffedFlag] = sniffed ? 1 : 0;
  }

  std::string_view text(std::size_t which) const {
    if (!bytes_) return {};
    std::size_t at = kHead;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i <= which; ++i) {
      at += length;
      std::memcpy(&length, bytes_.get() + i * sizeof length, sizeof length);
    }
    return std::string_view(bytes_.get() + at, length);
  }

  std::unique_ptr<char[]> bytes_;
};

}  // namespace tessarine::browsercache
