#include "browsercache/chromium/cachestorage/ChromiumCacheStorageContainer.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/body/CheckedBody.h"
#include "browsercache/body/FileBodyStream.h"
#include "browsercache/chromium/cachestorage/ChromiumCacheStorageFormat.h"
#include "browsercache/chromium/common/ChromiumCacheKey.h"
#include "browsercache/chromium/common/ChromiumEntryDetails.h"
#include "browsercache/chromium/simple/ChromiumSimpleEntryFile.h"
#include "browsercache/chromium/simple/ChromiumSimpleFolder.h"
#include "browsercache/chromium/simple/ChromiumSimpleFormat.h"
#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/http/StoredHead.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_cachestorage;

// A folder with more subfolders than this is not one we read to the end.
constexpr std::size_t kMaxSubfolders = 1u << 20;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string withoutTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The real folders in `dir` (symlinks not followed), sorted by name, each
// with its identity.
std::vector<std::pair<std::string, FileIdentity>> subfoldersOf(const std::string& dir) {
  std::vector<std::pair<std::string, FileIdentity>> out;
  const std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return out;
  while (out.size() < kMaxSubfolders) {
    const dirent* e = ::readdir(d.get());
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
      out.emplace_back(std::string(name), FileIdentity::of(st));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// The whole of `dir`'s `index.txt` when it is a regular file of a size an
// index may have, with its identity as read.
std::optional<std::string> readIndexFile(const std::string& dir, FileIdentity* identity) {
  const std::string path = dir + "/" + kIndexFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxIndexSize) {
    bytes.emplace(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done,
                                  static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (done != bytes->size()) bytes.reset();
    if (identity) *identity = FileIdentity::of(st);
  }
  ::close(fd);
  return bytes;
}

// Whether `dir` is the folder of one origin or storage bucket: its
// `index.txt` reads as a Cache Storage index, or sits beside a simple
// cache folder (its caches are then read although the index is damaged).
bool isOriginFolder(const std::string& dir) {
  const auto bytes = readIndexFile(dir, nullptr);
  if (!bytes) return false;
  const auto index = ChromiumCacheStorageIndex::parse(*bytes);
  if (!index.caches.empty() || !index.origin.empty()) return true;
  for (const auto& [name, identity] : subfoldersOf(dir))
    if (isSimpleCacheFolder(dir + "/" + name)) return true;
  return false;
}

// What an entry file holds, told from its key and stream 0.
struct Judged {
  ContainerEntry entry;  // partition, keyPath, localPath, fileExtension not filled in
  ResponseVerdict verdict;
  std::string contentType;
};

std::optional<Judged> judge(const ChromiumSimpleEntryFile& file) {
  // The key is the request URL itself.
  std::string url = chromium_key::urlFromKey(file.key);
  const auto meta = ChromiumCacheStorageMetadata::parse(file.stream0);
  if (url.empty() || !meta) return std::nullopt;
  const HttpHeaders head = headFromParts(meta->status, meta->statusText, meta->headers);
  Judged j;
  ContainerEntry& e = j.entry;
  e.url = std::move(url);
  e.entryType = kNormalCacheEntry;
  e.size = file.bodySize;
  chromium_details::describeResponse(head, meta->responseTime, &e);
  // A script keeps an entry until it deletes it: nothing expires.
  e.expire = 0;
  // When the script put it; its answer may have come from an older copy.
  if (const std::uint64_t put = chromium_details::filetimeOf(meta->entryTime)) e.lastAccess = put;
  e.key = file.entryHash;
  // Opaque answers are stored whole like any other; their padding is only
  // a figure for the quota.
  StoredBody stored;
  stored.size = file.bodySize;
  j.verdict = judgeResponse(headOfDecodedBody(head), stored);
  e.noCopy = j.verdict.noCopy;
  j.contentType = head.value("Content-Type");
  if (j.contentType.empty()) j.contentType = meta->mimeType;
  return j;
}

// Stream 1 of `path` as it was read: Chromium stored the body decoded, so
// no coding is undone whatever the headers say.
Status openStored(const std::string& path, std::uint64_t offset, std::uint64_t size,
                  std::optional<std::uint32_t> crc, const FileIdentity* file,
                  std::unique_ptr<BodyStream>* body) {
  std::unique_ptr<BodyStream> raw;
  const std::optional<FileStamp> stamp = file ? std::optional(FileStamp(*file)) : std::nullopt;
  const Status opened = FileBodyStream::openRange(path, offset, static_cast<std::int64_t>(size), &raw,
                                                  stamp ? &*stamp : nullptr);
  if (!opened.isOk()) return opened;
  return checkedAndDecoded(std::move(raw), crc, "", body);
}

}  // namespace

ChromiumCacheStorageContainer::ChromiumCacheStorageContainer(std::string folder, bool oneOrigin)
    : folder_(std::move(folder)), oneOrigin_(oneOrigin) {}

std::unique_ptr<ChromiumCacheStorageContainer> ChromiumCacheStorageContainer::open(
    const std::string& folderArg) {
  std::string dir = withoutTrailingSlashes(folderArg);
  if (dir.empty() || !isDirectory(dir)) return nullptr;
  const auto made = [](std::string d, bool oneOrigin) {
    return std::unique_ptr<ChromiumCacheStorageContainer>(
        new ChromiumCacheStorageContainer(std::move(d), oneOrigin));
  };
  if (isOriginFolder(dir)) return made(dir, true);
  if (baseName(dir) != kStorageFolder) {
    // A profile's `Service Worker` folder, or a storage bucket's.
    const std::string inner = dir + "/" + kStorageFolder;
    if (!isDirectory(inner)) {
      // Origin folders kept somewhere else.
      for (const auto& [name, identity] : subfoldersOf(dir))
        if (isOriginFolder(dir + "/" + name)) return made(dir, false);
      return nullptr;
    }
    dir = inner;
    if (isOriginFolder(dir)) return made(dir, true);
  }
  return made(dir, false);
}

std::optional<ChromiumCacheStorageContainer::Origin> ChromiumCacheStorageContainer::readIndex(
    const std::string& dir, const timespec& started) {
  struct stat st {};
  const std::string path = dir + "/" + kIndexFile;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto was = origins_.find(dir);
  if (was != origins_.end() && was->second.settled && was->second.index == FileIdentity::of(st))
    return was->second;
  Origin origin;
  const auto bytes = readIndexFile(dir, &origin.index);
  if (!bytes) return std::nullopt;
  origin.settled = origin.index.settledBefore(started);
  origin.parsed = ChromiumCacheStorageIndex::parse(*bytes);
  return origin;
}

ChromiumCacheStorageContainer::CacheList ChromiumCacheStorageContainer::cachesOf(
    const std::string& dir, const ChromiumCacheStorageIndex& index,
    const std::vector<std::string>& subfolders) const {
  const std::set<std::string> present(subfolders.begin(), subfolders.end());
  const auto partitionOf = [&](const std::string& name) {
    return index.origin.empty() ? name : index.origin + " " + name;
  };
  CacheList caches;
  std::set<std::string> taken;
  for (const auto& cache : index.caches) {
    if (!present.count(cache.folder) || !taken.insert(cache.folder).second) continue;
    caches.emplace_back(dir + "/" + cache.folder,
                        partitionOf(cache.name.empty() ? cache.folder : cache.name));
  }
  // A damaged index may have lost live caches: every simple cache folder
  // beside it is read, under its folder's name.
  if (!index.whole)
    for (const std::string& name : subfolders)
      if (!taken.count(name) && isSimpleCacheFolder(dir + "/" + name))
        caches.emplace_back(dir + "/" + name, partitionOf(name));
  return caches;
}

void ChromiumCacheStorageContainer::enumerateInto(const EntrySink& add) {
  const std::lock_guard lock(mutex_);
  const timespec started = FileIdentity::clockNow();
  std::vector<std::pair<std::string, FileIdentity>> folders;
  bool settled = true;
  const auto noteFolder = [&](const std::string& path, const FileIdentity& identity) {
    folders.emplace_back(path, identity);
    settled = settled && identity.settledBefore(started);
  };
  const auto noteTop = [&]() {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    noteFolder(folder_, FileIdentity::of(st));
    return true;
  };

  std::vector<std::string> originDirs;
  if (!noteTop()) {
    origins_.clear();
    caches_.clear();
    folders_.clear();
    passSettled_ = false;
    return;
  }
  if (oneOrigin_) {
    originDirs.push_back(folder_);
  } else {
    for (const auto& [name, identity] : subfoldersOf(folder_)) {
      noteFolder(folder_ + "/" + name, identity);
      originDirs.push_back(folder_ + "/" + name);
    }
  }

  std::map<std::string, Origin> origins;
  std::map<std::string, std::unique_ptr<Cache>> caches;
  std::vector<ContainerEntry> entries;
  LocalCopyNamer namer;
  for (const std::string& dir : originDirs) {
    auto origin = readIndex(dir, started);
    if (!origin) continue;
    settled = settled && origin->settled;
    std::vector<std::string> names;
    for (const auto& [name, identity] : subfoldersOf(dir)) {
      noteFolder(dir + "/" + name, identity);
      names.push_back(name);
    }
    for (const auto& [cacheDir, partition] : cachesOf(dir, origin->parsed, names)) {
      auto was = caches_.find(cacheDir);
      std::unique_ptr<Cache> cache =
          was != caches_.end() ? std::move(was->second) : std::make_unique<Cache>();
      cache->partition = partition;
      enumerateCache(cacheDir, cache.get(), &namer, &entries);
      caches.emplace(cacheDir, std::move(cache));
    }
    origins.emplace(dir, std::move(*origin));
  }
  origins_ = std::move(origins);
  caches_ = std::move(caches);
  folders_ = std::move(folders);
  passSettled_ = settled;
  for (ContainerEntry& e : entries) add(std::move(e));
}

void ChromiumCacheStorageContainer::enumerateCache(const std::string& dir, Cache* cache,
                                                   LocalCopyNamer* namer,
                                                   std::vector<ContainerEntry>* entries) {
  const std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    cache->memo = Memo();
    return;
  }
  const int dirFd = ::dirfd(d.get());
  cache->memo.startPass(dirFd);
  const FileNameList names = simpleEntryFileNames(d.get());
  auto looks = cache->memo.look(
      dirFd, names,
      [](int fd, const std::string& name, const KnownEntry& k) {
        return FileIdentity::ofRegularFile(fd, name) == k.file;
      },
      [this, &dir](int fd, const std::string& name, const timespec& started) {
        return readEntry(fd, dir, name, started);
      });
  for (std::size_t i = 0; i < names.size(); ++i) {
    KnownEntry* k = cache->memo.finding(names[i], looks[i]);
    if (!k) continue;
    ContainerEntry e = k->entry;
    e.partition = cache->partition;
    if (k->hasCopy) {
      const LocalName local = namer->nameFor(
          e.url, k->contentType,
          [&]() -> std::unique_ptr<BodyStream> {
            std::unique_ptr<BodyStream> body;
            return openStored(e.keyPath, k->bodyOffset, k->entry.size, k->bodyCrc, &k->file,
                              &body)
                           .isOk()
                       ? std::move(body)
                       : nullptr;
          },
          &k->sniffedType);
      if (!local.name.empty()) {
        e.localPath = dir + "/" + local.name;
        e.fileExtension = local.suffix;
      }
    }
    entries->push_back(std::move(e));
    cache->memo.keep(names[i], looks[i]);
  }
  cache->memo.commit();
}

ChromiumCacheStorageContainer::Memo::Fresh ChromiumCacheStorageContainer::readEntry(
    int dirFd, const std::string& dir, const std::string& name, const timespec& started) const {
  Memo::Fresh r;
  struct stat st {};
  const auto file = ChromiumSimpleEntryFile::readIn(dirFd, name, &st, nullptr);
  if (S_ISREG(st.st_mode)) {
    r.seen = FileIdentity::of(st);
    r.settled = r.seen->settledBefore(started);
  }
  if (!file) return r;
  auto judged = judge(*file);
  if (!judged) return r;
  KnownEntry& k = r.found.emplace();
  k.file = FileIdentity::of(st);
  k.entry = std::move(judged->entry);
  k.entry.keyPath = dir + "/" + name;
  k.hasCopy = judged->verdict.hasCopy();
  k.contentType = std::move(judged->contentType);
  k.bodyOffset = file->bodyOffset;
  k.bodyCrc = file->bodyCrc;
  return r;
}

bool ChromiumCacheStorageContainer::unchangedSinceEnumerate() {
  const std::lock_guard lock(mutex_);
  if (!passSettled_) return false;
  // Folders as they were listed: the one opened followed if it is a link,
  // the others never links.
  for (const auto& [path, identity] : folders_) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || FileIdentity::of(st) != identity) return false;
  }
  for (const auto& [dir, origin] : origins_) {
    struct stat st {};
    if (::lstat((dir + "/" + kIndexFile).c_str(), &st) != 0 ||
        FileIdentity::of(st) != origin.index)
      return false;
  }
  for (const auto& [dir, cache] : caches_) {
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    const bool same = cache->memo.unchanged(
        dirFd, [](int fd, const std::string& name, const KnownEntry& k) {
          return FileIdentity::ofRegularFile(fd, name) == k.file;
        });
    ::close(dirFd);
    if (!same) return false;
  }
  return true;
}

std::optional<std::string> ChromiumCacheStorageContainer::cacheFolderOf(
    const ContainerEntry& entry, Status* status) const {
  const std::size_t slash = entry.keyPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : entry.keyPath.substr(0, slash);
  const std::string name =
      chromium_key::simpleEntryHashText(entry.key) + chromium_simple::kStream01Suffix;
  if (slash != std::string::npos && entry.keyPath.compare(slash + 1, std::string::npos, name) == 0) {
    if (caches_.count(dir)) return dir;
    // A cache of this folder that has gone since.
    const std::string prefix = folder_ + "/";
    if (dir.starts_with(prefix)) {
      const std::string rel = dir.substr(prefix.size());
      const std::size_t mid = rel.find('/');
      const std::string first = rel.substr(0, mid);
      const std::string second = mid == std::string::npos ? std::string() : rel.substr(mid + 1);
      const auto plain = [](const std::string& s) {
        return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
      };
      if (plain(first) && (oneOrigin_ ? mid == std::string::npos : plain(second))) {
        *status = entryGone(entry);
        return std::nullopt;
      }
    }
  }
  *status = Status::invalid(entry.keyPath + ": not an entry of " + folder_);
  return std::nullopt;
}

std::optional<ChromiumCacheStorageContainer::KnownBody> ChromiumCacheStorageContainer::knownBody(
    const ContainerEntry& entry) {
  const std::lock_guard lock(mutex_);
  Status status;
  const auto dir = cacheFolderOf(entry, &status);
  if (!dir) return std::nullopt;
  const KnownEntry* k = caches_.at(*dir)->memo.find(baseName(entry.keyPath));
  if (!k || !k->hasCopy || k->entry.url != entry.url || k->entry.size != entry.size)
    return std::nullopt;
  return KnownBody{k->file, k->bodyOffset, k->entry.size, k->bodyCrc};
}

std::optional<ChromiumCacheStorageContainer::KnownBody> ChromiumCacheStorageContainer::rereadBody(
    const ContainerEntry& entry, Status* status) {
  std::optional<std::string> dir;
  {
    const std::lock_guard lock(mutex_);
    dir = cacheFolderOf(entry, status);
  }
  if (!dir) return std::nullopt;
  const int dirFd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    *status = entryGone(entry);
    return std::nullopt;
  }
  struct stat st {};
  const auto file = ChromiumSimpleEntryFile::readIn(dirFd, baseName(entry.keyPath), &st, nullptr);
  ::close(dirFd);
  const auto judged = file ? judge(*file) : std::nullopt;
  if (!judged || judged->entry.url != entry.url || file->bodySize != entry.size ||
      !judged->verdict.hasCopy()) {
    *status = entryGone(entry);
    return std::nullopt;
  }
  return KnownBody{FileIdentity::of(st), file->bodyOffset, file->bodySize, file->bodyCrc};
}

Status ChromiumCacheStorageContainer::retrieve(const ContainerEntry& entry) {
  if (entry.localPath.empty()) return entryGone(entry);
  if (const auto k = knownBody(entry)) {
    if (FileIdentity::ofRegularFile(AT_FDCWD, entry.keyPath) == k->file) return Status::ok();
  }
  Status status;
  return rereadBody(entry, &status) ? Status::ok() : status;
}

Status ChromiumCacheStorageContainer::openBody(const ContainerEntry& entry,
                                               std::unique_ptr<BodyStream>* body) {
  body->reset();
  if (entry.localPath.empty()) return entryGone(entry);
  if (const auto k = knownBody(entry)) {
    // The file still as it was enumerated: stream 1 where it was found.
    if (openStored(entry.keyPath, k->offset, k->size, k->crc, &k->file, body).isOk())
      return Status::ok();
  }
  Status status;
  const auto k = rereadBody(entry, &status);
  if (!k) return status;
  // Only the very file checked is opened: a change since shows as gone.
  return openStored(entry.keyPath, k->offset, k->size, k->crc, &k->file, body);
}

Status ChromiumCacheStorageContainer::remove(const ContainerEntry& entry) {
  std::optional<std::string> dir;
  Status status;
  {
    const std::lock_guard lock(mutex_);
    dir = cacheFolderOf(entry, &status);
  }
  if (!dir) return status;
  return removeSimpleEntry(*dir, entry);
}

}  // namespace tessarine::browsercache
