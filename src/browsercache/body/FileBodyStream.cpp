#include "browsercache/body/FileBodyStream.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace tessarine::browsercache {

Status FileBodyStream::open(const std::string& path, std::unique_ptr<BodyStream>* body) {
  return openRange(path, 0, -1, body);
}

Status FileBodyStream::openRange(const std::string& path, std::uint64_t offset,
                                 std::int64_t length, std::unique_ptr<BodyStream>* body,
                                 const FileStamp* expected) {
  body->reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Status::fromErrno(errno, path);
  // Only regular files: a FIFO or device in a cache would block or never end.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::denied(path + ": not a regular file");
  }
  if (expected && !expected->is(FileIdentity::of(st))) {
    ::close(fd);
    return Status::notFound(path + ": changed since it was read");
  }
  // A whole-file read takes the size at opening as a promise, so a file
  // truncated while it is read fails instead of looking whole.
  if (length < 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    length = offset < size ? static_cast<std::int64_t>(size - offset) : 0;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  // A larger read-ahead pays only where the usual one would not cover the
  // body; for the many small ones it is a system call for nothing.
  constexpr std::int64_t kLargeBody = 512 << 10;
  if (length >= kLargeBody) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  body->reset(new FileBodyStream(fd, path, offset, length));
  return Status::ok();
}

std::unique_ptr<FileBodyStream> FileBodyStream::adopt(int fd, std::string path,
                                                      std::uint64_t offset,
                                                      std::uint64_t length) {
  return std::unique_ptr<FileBodyStream>(new FileBodyStream(
      fd, std::move(path), offset, static_cast<std::int64_t>(length)));
}

FileBodyStream::FileBodyStream(int fd, std::string path, std::uint64_t offset,
                               std::int64_t length)
    : fd_(fd), path_(std::move(path)), pos_(offset), remaining_(length) {}

FileBodyStream::~FileBodyStream() { ::close(fd_); }

BodyStream::CopyResult FileBodyStream::copyTo(int out, std::span<char> buffer,
                                              const std::function<void()>& between) {
  // A piece at a time, so a large file lets the caller answer between them.
  constexpr std::uint64_t kPiece = 16u << 20;
  CopyResult result;
  if (remaining_ < 0) return BodyStream::copyTo(out, buffer, between);
  while (remaining_ > 0) {
    loff_t from = static_cast<loff_t>(pos_);
    const ssize_t n = ::copy_file_range(
        fd_, &from, out, nullptr,
        static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(remaining_), kPiece)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && result.bytes == 0 &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
         errno == EBADF))
      return BodyStream::copyTo(out, buffer, between);
    if (n < 0) {
      // Either side may have failed: a read error of the source is told by
      // reading it.
      const int err = errno;
      char probe;
      if (::pread(fd_, &probe, 1, static_cast<off_t>(pos_)) < 0) {
        result.source = Status::damaged(path_ + ": " + std::strerror(errno));
        return result;
      }
      result.outputError = err;
      return result;
    }
    if (n == 0) {
      result.source = Status::damaged(path_ + ": the file ends before the data it should hold");
      return result;
    }
    pos_ += static_cast<std::uint64_t>(n);
    remaining_ -= n;
    result.bytes += static_cast<std::uint64_t>(n);
    if (between) between();
  }
  return result;
}

std::int64_t FileBodyStream::read(char* buf, std::size_t n) {
  if (remaining_ == 0) return 0;
  if (remaining_ > 0 && static_cast<std::uint64_t>(remaining_) < n)
    n = static_cast<std::size_t>(remaining_);
  ssize_t got;
  do {
    got = ::pread(fd_, buf, n, static_cast<off_t>(pos_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = path_ + ": " + std::strerror(errno);
    return -1;
  }
  if (got == 0 && remaining_ > 0) {
    error_ = path_ + ": the file ends before the data it should hold";
    return -1;
  }
  pos_ += static_cast<std::uint64_t>(got);
  if (remaining_ > 0) remaining_ -= got;
  return got;
}

}  // namespace tessarine::browsercache
