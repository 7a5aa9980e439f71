#pragma once

#include <memory>
#include <string>

#include "browsercache/body/BodyStream.h"
#include "browsercache/io/FileIdentity.h"
#include "browsercache/io/Status.h"

namespace tessarine::browsercache {

// A BodyStream over a byte range of a regular file. A file that ends before
// `offset + length` (for a whole-file read: before the size it had when it
// was opened) is an error, not a short body.
class FileBodyStream : public BodyStream {
 public:
  // Opens `path` (UTF-8) read-only into *body.
  static Status open(const std::string& path, std::unique_ptr<BodyStream>* body);
  // The range [offset, offset + length) of the file; length -1: to the end
  // it had when opened. With `expected`, the file opened must be that very
  // version of it (kNotFound otherwise): facts read from it earlier stand.
  static Status openRange(const std::string& path, std::uint64_t offset, std::int64_t length,
                          std::unique_ptr<BodyStream>* body,
                          const FileStamp* expected = nullptr);
  // Takes over `fd`, open read-only on the regular file `path`, for the
  // range [offset, offset + length); the stream closes it.
  static std::unique_ptr<FileBodyStream> adopt(int fd, std::string path,
                                               std::uint64_t offset,
                                               std::uint64_t length);
  ~FileBodyStream() override;

  std::int64_t read(char* buf, std::size_t n) override;
  std::string error() const override { return error_; }
  // In the kernel, as cp does; where the file systems do not allow it,
  // nothing has been written yet and the bytes are read and written.
  CopyResult copyTo(int out, std::span<char> buffer,
                    const std::function<void()>& between) override;

 private:
  FileBodyStream(int fd, std::string path, std::uint64_t offset,
                 std::int64_t length);

  int fd_;
  std::string path_;
  std::uint64_t pos_;
  std::int64_t remaining_;  // bytes still promised
  std::string error_;
};

}  // namespace tessarine::browsercache
