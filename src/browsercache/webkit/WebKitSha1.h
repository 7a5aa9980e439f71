#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct evp_md_ctx_st;

namespace tessarine::browsercache {

// SHA-1 for the WebKit cache, whose every check is one: record checksums,
// salted header and body hashes, names. Every body copied is hashed whole,
// so it goes through OpenSSL's libcrypto, which uses the CPU's SHA
// extensions where there are any (over twice Qt's speed).
class WebKitSha1 {
 public:
  using Digest = std::array<unsigned char, 20>;

  WebKitSha1();
  ~WebKitSha1();
  WebKitSha1(const WebKitSha1&) = delete;
  WebKitSha1& operator=(const WebKitSha1&) = delete;

  void add(std::string_view bytes);
  void add(const void* data, std::size_t size) {
    add(std::string_view(static_cast<const char*>(data), size));
  }
  // The digest of everything added; the hash is spent afterwards.
  Digest finish();

  static Digest of(std::string_view bytes);

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace tessarine::browsercache
