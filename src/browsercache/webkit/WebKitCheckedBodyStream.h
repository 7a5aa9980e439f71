#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "browsercache/body/BodyStream.h"
#include "browsercache/webkit/WebKitRecord.h"
#include "browsercache/webkit/WebKitSha1.h"

namespace tessarine::browsercache {

// A record's stored body checked against the hash its record keeps
// (SHA-1 of the cache's salt and the body). `raw` yields the whole body,
// `size` bytes; the stream hands out `length` bytes from `skip` on and
// reads the rest only to hash it. A body whose hash differs, or that ends
// early, makes the read that reaches its end fail: the last bytes of a
// whole body are withheld until they are checked.
class WebKitCheckedBodyStream : public BodyStream {
 public:
  WebKitCheckedBodyStream(std::unique_ptr<BodyStream> raw, std::string path, std::uint64_t size,
                          std::string salt, const WebKitDigest& expected, std::uint64_t skip,
                          std::uint64_t length);

  std::int64_t read(char* buf, std::size_t n) override;
  std::string error() const override { return error_; }

 private:
  // Reads up to `n` raw bytes into `buf` and hashes them; false on error.
  bool pull(char* buf, std::size_t n, std::int64_t* got);
  // Reads what is left of the body and checks the hash.
  bool finish();
  bool check();

  std::unique_ptr<BodyStream> raw_;
  std::string path_;
  std::uint64_t size_;
  WebKitDigest expected_;
  std::uint64_t skip_;
  std::uint64_t length_;
  std::uint64_t consumed_ = 0;  // raw bytes read
  std::uint64_t served_ = 0;    // bytes handed out
  bool checked_ = false;
  WebKitSha1 sha_;
  std::string error_;
};

}  // namespace tessarine::browsercache
