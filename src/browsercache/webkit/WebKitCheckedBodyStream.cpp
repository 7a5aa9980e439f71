#include "browsercache/webkit/WebKitCheckedBodyStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessarine::browsercache {

WebKitCheckedBodyStream::WebKitCheckedBodyStream(std::unique_ptr<BodyStream> raw, std::string path,
                                                 std::uint64_t size, std::string salt,
                                                 const WebKitDigest& expected, std::uint64_t skip,
                                                 std::uint64_t length)
    : raw_(std::move(raw)),
      path_(std::move(path)),
      size_(size),
      expected_(expected),
      skip_(std::min(skip, size)),
      length_(std::min(length, size - std::min(skip, size))) {
  sha_.add(salt);
}

bool WebKitCheckedBodyStream::pull(char* buf, std::size_t n, std::int64_t* got) {
  *got = raw_->read(buf, n);
  if (*got < 0) {
    error_ = raw_->error();
    return false;
  }
  if (*got == 0) {
    error_ = path_ + ": the body ends before the length its record gives";
    return false;
  }
  sha_.add(buf, static_cast<std::size_t>(*got));
  consumed_ += static_cast<std::uint64_t>(*got);
  return true;
}

bool WebKitCheckedBodyStream::check() {
  checked_ = true;
  if (sha_.finish() != expected_) {
    error_ = path_ + ": the body is damaged (its hash does not match its record)";
    return false;
  }
  return true;
}

bool WebKitCheckedBodyStream::finish() {
  std::vector<char> scratch(std::min<std::uint64_t>(size_ - consumed_, 64u << 10));
  while (consumed_ < size_) {
    std::int64_t got = 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), size_ - consumed_));
    if (!pull(scratch.data(), want, &got)) return false;
  }
  return check();
}

std::int64_t WebKitCheckedBodyStream::read(char* buf, std::size_t n) {
  if (!error_.empty()) return -1;
  if (n == 0) return 0;
  // Bytes before the window are hashed, not handed out.
  if (consumed_ < skip_) {
    std::vector<char> scratch(std::min<std::uint64_t>(skip_ - consumed_, 64u << 10));
    while (consumed_ < skip_) {
      std::int64_t got = 0;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), skip_ - consumed_));
      if (!pull(scratch.data(), want, &got)) return -1;
    }
  }
  if (served_ == length_) {
    if (!checked_ && !finish()) return -1;
    return 0;
  }
  std::int64_t got = 0;
  if (!pull(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, length_ - served_)), &got))
    return -1;
  served_ += static_cast<std::uint64_t>(got);
  // The body's last bytes are handed out only once the whole is checked.
  if (consumed_ == size_ && !check()) return -1;
  return got;
}

}  // namespace tessarine::browsercache
