#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browsercache/io/SharedTexts.h"

namespace tessarine::browsercache {

// What a store's memory of an entry keeps to name and decode its body: the
// response's Content-Type and Content-Encoding and, once the body was
// sniffed, what the sniffer said. Held once for all entries whose three are
// the same (a cache of a million entries has a few dozen such), behind one
// pointer; nothing while all are empty.
class KeptTypes {
 public:
  KeptTypes() = default;
  KeptTypes(std::string_view contentType, std::string_view contentEncoding)
      : KeptTypes(contentType, contentEncoding, std::nullopt) {}
  KeptTypes(const KeptTypes& other) noexcept : shared_(other.shared_) {
    if (shared_) SharedTexts::pool().hold(shared_);
  }
  KeptTypes(KeptTypes&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  KeptTypes& operator=(KeptTypes other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~KeptTypes() {
    if (shared_) SharedTexts::pool().drop(shared_);
  }

  std::string_view contentType() const { return text(0); }
  std::string_view contentEncoding() const { return text(1); }
  // Nothing until the sniffer was asked; "" when it told nothing.
  std::optional<std::string> sniffedType() const {
    if (!shared_ || !shared_->text[kSniffedFlag]) return std::nullopt;
    return std::string(text(2));
  }
  void setSniffedType(std::string_view type) {
    *this = KeptTypes(contentType(), contentEncoding(), type);
  }

 private:
  static constexpr std::size_t kTexts = 3;
  static constexpr std::size_t kSniffedFlag = kTexts * sizeof(std::uint32_t);
  static constexpr std::size_t kHead = kSniffedFlag + 1;

  // The shared text is the three lengths, the sniffed flag, then the texts.
  KeptTypes(std::string_view type, std::string_view encoding,
            std::optional<std::string_view> sniffed) {
    const std::string_view texts[kTexts] = {type, encoding, sniffed.value_or(std::string_view())};
    if (texts[0].empty() && texts[1].empty() && !sniffed) return;
    std::string bytes(kHead, '\0');
    for (std::size_t i = 0; i < kTexts; ++i) {
      // Header values are far below 4 GB; a longer one is cut, never overrun.
      const auto length = static_cast<std::uint32_t>(
          std::min<std::size_t>(texts[i].size(), UINT32_MAX));
      std::memcpy(bytes.data() + i * sizeof length, &length, sizeof length);
      bytes.append(texts[i].substr(0, length));
    }
    bytes[kSniffedFlag] = sniffed ? 1 : 0;
    shared_ = SharedTexts::pool().take(bytes);
  }

  std::string_view text(std::size_t which) const {
    if (!shared_) return {};
    const std::string& bytes = shared_->text;
    std::size_t at = kHead;
    std::uint32_t length = 0;
    for (std::size_t i = 0; i <= which; ++i) {
      at += length;
      std::memcpy(&length, bytes.data() + i * sizeof length, sizeof length);
    }
    return std::string_view(bytes.data() + at, length);
  }

  const SharedText* shared_ = nullptr;
};

}  // namespace tessarine::browsercache
