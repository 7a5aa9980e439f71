#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "browsercache/io/Status.h"

namespace tessarine::browsercache {

// A readable stream over the bytes of one entry's local copy: a plain file
// for IE entries, the decoded body inside a browser's own files otherwise.
class BodyStream {
 public:
  virtual ~BodyStream() = default;

  // Reads up to `n` bytes into `buf`. Returns the number of bytes read,
  // 0 at the end of the body, or -1 on error (then error() says why).
  // A body that turns out shorter than promised or corrupt is an error,
  // never a silent end.
  virtual std::int64_t read(char* buf, std::size_t n) = 0;

  // Why the last read failed, in words a user can be shown.
  virtual std::string error() const = 0;

  // What copyTo() did: the source's status (a body that failed or ended
  // early is not ok), the errno of a write that failed (0: none), and the
  // bytes written.
  struct CopyResult {
    Status source;
    int outputError = 0;
    std::uint64_t bytes = 0;
    bool ok() const { return source.isOk() && outputError == 0; }
  };

  // Copies the rest of the body to the end of the file open as `out`, using
  // `buffer` as scratch, and calls `between` after each piece (a few MiB at
  // most) so a caller can answer its window. A body that is a plain range of
  // a file is copied in the kernel. Stops at the first failure of either
  // side; what was written stays for the caller to remove.
  virtual CopyResult copyTo(int out, std::span<char> buffer, const std::function<void()>& between);
};

// A body of no bytes, read from no file.
std::unique_ptr<BodyStream> emptyBody();

}  // namespace tessarine::browsercache
