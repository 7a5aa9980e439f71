/*
 * Gives every BodyStream a plain copy loop, read() into the caller's buffer then write() to the
 * descriptor, and a stream that is empty from the start.
 */
#include "browsercache/body/BodyStream.h"

#include <cerrno>

#include <unistd.h>

namespace tessarine::browsercache {

BodyStream::CopyResult BodyStream::copyTo(int out, std::span<char> buffer,
                                          const std::function<void()>& between) {
  CopyResult result;
  for (;;) {
    const std::int64_t got = read(buffer.data(), buffer.size());
    if (got < 0) {
      result.source = Status::damaged(error());
      return result;
    }
    if (got == 0) return result;
    std::size_t done = 0;
    // A write may take only part of the piece, so the rest is written from where it stopped.
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(got) - done);
      if (w < 0 && errno == EINTR) continue;
      // A write of no bytes counts as a full disk, so the loop cannot spin forever.
      if (w <= 0) {
        result.outputError = w < 0 ? errno : ENOSPC;
        return result;
      }
      done += static_cast<std::size_t>(w);
    }
    result.bytes += static_cast<std::uint64_t>(got);
    if (between) between();
  }
}

std::unique_ptr<BodyStream> emptyBody() {
  class Empty : public BodyStream {
   public:
    std::int64_t read(char*, std::size_t) override { return 0; }
    std::string error() const override { return {}; }
  };
  return std::make_unique<Empty>();
}

}  // namespace tessarine::browsercache
