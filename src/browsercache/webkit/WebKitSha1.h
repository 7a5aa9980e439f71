#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <QCryptographicHash>

namespace tessarine::browsercache {

// SHA-1 for the WebKit cache, whose every check is one: record checksums,
// salted header and body hashes, names. Every body copied is hashed whole,
// so on a CPU with the SHA extensions the blocks go through them, about
// two and a half times as fast as Qt's hash, which does the work elsewhere.
class WebKitSha1 {
 public:
  using Digest = std::array<unsigned char, 20>;

  WebKitSha1();

  void add(std::string_view bytes);
  void add(const void* data, std::size_t size) {
    add(std::string_view(static_cast<const char*>(data), size));
  }
  // The digest of everything added; the hash is spent afterwards.
  Digest finish();

  static Digest of(std::string_view bytes) {
    WebKitSha1 sha;
    sha.add(bytes);
    return sha.finish();
  }
  // Whether this CPU's SHA extensions are used.
  static bool accelerated();

 private:
  std::optional<QCryptographicHash> fallback_;  // without the extensions
  std::uint32_t state_[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  unsigned char pending_[64];
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;  // bytes added
};

}  // namespace tessarine::browsercache
