#include "browsercache/webkit/WebKitSha1.h"

#include <new>

#include <openssl/evp.h>

namespace tessarine::browsercache {

WebKitSha1::WebKitSha1() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

WebKitSha1::~WebKitSha1() { EVP_MD_CTX_free(ctx_); }

void WebKitSha1::add(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

WebKitSha1::Digest WebKitSha1::finish() {
  Digest d{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_, d.data(), &size);
  return d;
}

WebKitSha1::Digest WebKitSha1::of(std::string_view bytes) {
  Digest d{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &size, EVP_sha1(), nullptr);
  return d;
}

}  // namespace tessarine::browsercache
