#include "platform/files/OutputFiles.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/io/FileTime.h"
#include "platform/Error.h"

namespace tessarine {
namespace {

[[noreturn]] void failed(int error, const QByteArray& path) {
  throw Error(std::string(std::strerror(error)) + ": " + path.toStdString());
}

bool sameFile(const QByteArray& a, const QByteArray& b) {
  struct stat sa {}, sb {};
  return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

class PosixOutputFile : public OutputFile {
 public:
  // `fd` open on a file this copy created, or -1 for an older file there.
  PosixOutputFile(QByteArray path, int fd) : path_(std::move(path)), fd_(fd), created_(fd >= 0) {}

  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!finished_ && created_) ::unlink(path_.constData());
  }

  browsercache::Status write(browsercache::BodyStream& body, std::span<char> buffer,
                             const std::function<void()>& between,
                             std::uint64_t* written) override {
    if (fd_ < 0) {
      fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd_ < 0) failed(errno, path_);
      created_ = true;  // emptied: from now on a failure leaves nothing behind
    }
    const auto result = body.copyTo(fd_, buffer, between);
    if (result.outputError) failed(result.outputError, path_);
    *written = result.bytes;
    return result.source;
  }

  void finish(std::uint64_t modified) override {
    const int fd = fd_;
    fd_ = -1;
    std::int64_t seconds = 0, nanoseconds = 0;
    if (fd >= 0 && browsercache::unixFromFileTime(modified, &seconds, &nanoseconds)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
      // A date that cannot be set leaves the copy whole, with today's date.
      (void)::futimens(fd, times);
    }
    if (fd >= 0 && ::close(fd) != 0) failed(errno, path_);
    finished_ = true;
  }

 private:
  QByteArray path_;
  int fd_;
  bool created_;
  bool finished_ = false;
};

class PosixOutputFiles : public OutputFiles {
 public:
  std::unique_ptr<OutputFile> open(const QString& target, const QString& source) override {
    const QByteArray path = target.toUtf8();
    // A name not used yet is created at once, without a separate look-up.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno != EEXIST) failed(errno, path);
      if (sameFile(path, source.toUtf8())) return nullptr;
    }
    return std::make_unique<PosixOutputFile>(path, fd);
  }

  void makeFolder(const QString& folder) override {
    const QByteArray path = folder.toUtf8();
    if (::mkdir(path.constData(), 0755) == 0) return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    failed(error == EEXIST ? ENOTDIR : error, path);
  }
};

}  // namespace

OutputFiles& systemOutputFiles() {
  static PosixOutputFiles files;
  return files;
}

}  // namespace tessarine
