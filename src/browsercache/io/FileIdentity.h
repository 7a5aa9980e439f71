#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace tessarine::browsercache {

// What tells one version of a file from another without reading it:
// device, inode, size and both times to the nanosecond. Facts parsed from
// a file may stand for it while its identity stays the same.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  // Nanoseconds since 1970, so a million identities held take 40 bytes each.
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;

  static FileIdentity of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), nanos(st.st_mtim),
                        nanos(st.st_ctim)};
  }

  // A file time in nanoseconds, held at the ends of the range past year
  // 2262 (a time set that far keeps telling versions apart by the other one).
  static std::int64_t nanos(const timespec& t) {
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    constexpr std::int64_t kMaxSeconds = INT64_MAX / kPerSecond - 1;
    const auto sec = static_cast<std::int64_t>(t.tv_sec);
    if (sec > kMaxSeconds) return INT64_MAX;
    if (sec < -kMaxSeconds) return INT64_MIN;
    return sec * kPerSecond + static_cast<std::int64_t>(t.tv_nsec);
  }

  // The identity of the regular file `name` in the folder open as `dirFd`
  // (AT_FDCWD: a path), not followed; nullopt when no regular file is there.
  static std::optional<FileIdentity> ofRegularFile(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return std::nullopt;
    return of(st);
  }

  bool operator==(const FileIdentity&) const = default;

  // Whether any later change to the file is sure to change this identity:
  // its status-change time lies over a second before `before` (a clock
  // reading taken before the file was looked at), so a rewrite in place
  // cannot land on the same timestamp tick.
  bool settledBefore(const timespec& before) const {
    const std::int64_t limit = nanos(before);
    return limit > INT64_MIN + 1'000'000'000 && ctime < limit - 1'000'000'000;
  }

  // The clock files are stamped with, read now.
  static timespec clockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }
};

// A file's identity in 8 bytes, for a store that remembers a million files:
// a digest of it keyed by a number chosen per process. Each field is mixed
// in by a step that maps distinct inputs to distinct outputs, so two
// identities differing in one field never share a stamp; others share one
// by a chance of 2^-64, which a cache's files cannot aim at, the key being
// unknown to them.
class FileStamp {
 public:
  FileStamp() = default;
  explicit FileStamp(const FileIdentity& id) noexcept;
  bool operator==(const FileStamp&) const = default;
  // Whether `id` is the identity this stamp was taken from.
  bool is(const FileIdentity& id) const noexcept { return FileStamp(id) == *this; }
  bool is(const std::optional<FileIdentity>& id) const noexcept { return id && is(*id); }

 private:
  std::uint64_t digest_ = 0;
};

}  // namespace tessarine::browsercache
