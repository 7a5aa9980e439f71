/*
 * Shared steps for any simple-backend folder. isSimpleCacheFolder() checks the `index` marker's
 * leading magic. simpleEntryFileNames() lists candidate `_0` names for later opening and checking.
 * removeSimpleEntry() deletes one entry's files.
 */
#include "browsercache/chromium/simple/ChromiumSimpleFolder.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/chromium/common/ChromiumCacheKey.h"
#include "browsercache/chromium/simple/ChromiumSimpleFormat.h"
#include "browsercache/io/ByteReader.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_simple;

// A folder with more names than this is not a cache we read to the end.
constexpr std::size_t kMaxFolderNames = 16u << 20;

bool isEntryFileName(std::string_view name) {
  if (name.size() != kEntryHashDigits + 2 ||
      name.substr(kEntryHashDigits) != kStream01Suffix)
    return false;
  // Same rule as ChromiumSimpleEntryFile::hashOfName(): lower-case hex only.
  return std::all_of(name.begin(), name.begin() + kEntryHashDigits, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

bool isSimpleCacheFolder(const std::string& folder) {
  const std::string path = folder + "/" + kIndexFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                          O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[kIndexFileSize];
  // An `index` shorter than kIndexFileSize bytes fails the size test; only its first 8 bytes are
  // compared with the magic.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::pread(fd, head, sizeof head, 0) ==
                      static_cast<ssize_t>(sizeof head);
  ::close(fd);
  return ok && ByteReader(head, sizeof head).u64(0) == kInitialMagic;
}

FileNameList simpleEntryFileNames(DIR* dir) {
  FileNameList names;
  // Reading stops at kMaxFolderNames names.
  while (names.size() < kMaxFolderNames) {
    const dirent* d = ::readdir(dir);
    if (!d) break;
    // Symlinks and other non-files go; an unknown type is settled when
    // the file is opened (not followed) and checked.
    if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;
    if (isEntryFileName(d->d_name)) names.add(d->d_name);
  }
  names.sort();
  return names;
}

Status removeSimpleEntry(const std::string& folder, const ContainerEntry& entry) {
  const std::string base = folder + "/" + chromium_key::simpleEntryHashText(entry.key);
  const std::string path = base + kStream01Suffix;
  // keyPath must be exactly `folder/<hash>_0`, so an entry of another folder is refused before
  // anything is deleted.
  if (entry.keyPath != path) return Status::invalid(entry.keyPath + ": not an entry of " + folder);
  struct stat st {};
  // lstat, so a dangling symlink still counts as present and is itself unlinked.
  if (::lstat(path.c_str(), &st) != 0) return entryGone(entry);
  if (::unlink(path.c_str()) != 0) return Status::fromErrno(errno, path);
  Status result;
  for (const std::string& other :
       {base + kStream2Suffix, base + kSparseSuffix, folder + "/" + kRealIndexPath}) {
    // A file already gone is not an error. Only the first other failure is kept, and the remaining
    // files are still tried.
    if (::unlink(other.c_str()) != 0 && errno != ENOENT && result.isOk())
      result = Status::fromErrno(errno, other);
  }
  return result;
}

}  // namespace tessarine::browsercache
