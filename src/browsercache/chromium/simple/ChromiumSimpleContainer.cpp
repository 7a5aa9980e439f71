#include "browsercache/chromium/simple/ChromiumSimpleContainer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/io/ByteReader.h"
#include "browsercache/body/ContentDecoder.h"
#include "browsercache/body/FileBodyStream.h"
#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/io/ParallelReads.h"
#include "browsercache/body/SparseRangeAssembler.h"
#include "browsercache/chromium/common/ChromiumCacheKey.h"
#include "browsercache/chromium/common/ChromiumEntryDetails.h"
#include "browsercache/chromium/common/ChromiumResponseInfo.h"
#include "browsercache/chromium/simple/ChromiumSimpleEntryFile.h"
#include "browsercache/chromium/simple/ChromiumSimpleFormat.h"
#include "browsercache/chromium/simple/ChromiumSimpleFolder.h"
#include "browsercache/chromium/simple/ChromiumSimpleSparseFile.h"
#include "browsercache/body/CheckedBody.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_simple;
using namespace chromium_details;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The identity of whatever `name` in `dirFd` is (not followed), nullopt
// when nothing is there.
std::optional<FileIdentity> identityIn(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return FileIdentity::of(st);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

ChromiumSimpleContainer::ChromiumSimpleContainer(std::string folder)
    : folder_(std::move(folder)) {}

std::unique_ptr<ChromiumSimpleContainer> ChromiumSimpleContainer::open(
    const std::string& folder) {
  const std::string cacheDir = cacheFolderOf(folder);
  if (cacheDir.empty()) return nullptr;
  if (!isSimpleCacheFolder(cacheDir)) return nullptr;
  return std::unique_ptr<ChromiumSimpleContainer>(
      new ChromiumSimpleContainer(cacheDir));
}

std::optional<std::uint64_t> ChromiumSimpleContainer::EntryFileNames::keyOf(
    std::string_view name) {
  return ChromiumSimpleEntryFile::hashOfName(name);
}

std::string ChromiumSimpleContainer::EntryFileNames::nameOf(std::uint64_t key) {
  return ChromiumSimpleEntryFile::nameOf(key);
}

std::string ChromiumSimpleContainer::pathOf(const std::string& name) const {
  return folder_ + "/" + name;
}

void ChromiumSimpleContainer::enumerateInto(const EntrySink& add) {
  const std::lock_guard lock(knownMutex_);
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder_.c_str()));
  if (!dir) return;
  const int dirFd = ::dirfd(dir.get());
  memo_.startPass(dirFd);
  FileNameList names = simpleEntryFileNames(dir.get());
  const bool holdHeaders = PackedEntry::holdsHeadersOf(names.size());

  LocalCopyNamer namer;
  namer.reserve(names.size());
  // What each file holds is found out side by side; the names, which
  // count through the folder in order, are given after.
  memo_.lookInSlices(
      dirFd, names,
      [this](int fd, const std::string& name, const KnownEntry& k) {
        return stillHolds(fd, name, k);
      },
      [this, holdHeaders](int fd, const std::string& name, const timespec& started) {
        return readEntry(fd, name, started, holdHeaders);
      },
      [&](std::string_view name, KnownEntry& k) {
        LocalName local;
        if (k.hasCopy)
          local = namer.nameFor(k.entry.url(), &k.types, [&] {
            return sniffBody(dirFd, std::string(name), k.file);
          });
        add(k.entry, folder_, local.name, local.name.empty() ? std::string() : local.suffix);
      });
  memo_.commit();
}

bool ChromiumSimpleContainer::unchangedSinceEnumerate() {
  const std::lock_guard lock(knownMutex_);
  const int dirFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const bool same = memo_.unchanged(dirFd, [this](int fd, const std::string& name,
                                                  const KnownEntry& k) {
    return stillHolds(fd, name, k);
  });
  ::close(dirFd);
  return same;
}

ChromiumSimpleContainer::Memo::Fresh ChromiumSimpleContainer::readEntry(
    int dirFd, const std::string& name, const timespec& started, bool holdHeaders) const {
  Memo::Fresh r;
  struct stat st {};
  const auto file = ChromiumSimpleEntryFile::readIn(dirFd, name, &st, nullptr);
  if (S_ISREG(st.st_mode)) {
    r.seen = FileIdentity::of(st);
    r.settled = r.seen->settledBefore(started);
  }
  if (!file) return r;
  KnownEntry& k = r.found.emplace();
  const FileIdentity read = FileIdentity::of(st);
  k.file = FileStamp(read);
  k.emptyBody = file->bodySize == 0;
  // Taken before the `_s` file is read, so a later change shows.
  std::optional<FileIdentity> sparse;
  if (k.emptyBody)
    sparse = identityIn(dirFd, chromium_key::simpleEntryHashText(file->entryHash) + kSparseSuffix);
  if (sparse) {
    k.hasSparseFile = true;
    k.sparseFile = FileStamp(*sparse);
  }
  std::string url = chromium_key::urlFromKey(file->key);
  const auto info = ChromiumResponseInfo::parse(file->stream0);
  if (url.empty() || !info) {
    r.found.reset();
    return r;
  }

  ContainerEntry e;
  e.url = std::move(url);
  e.partition = chromium_key::partitionOfKey(file->key);
  e.entryType = kNormalCacheEntry;
  e.size = file->bodySize;
  describeResponse(info->headers, info->responseTime, &e);
  e.key = file->entryHash;
  e.keyPath = pathOf(name);

  const Judged judged = judge(*file, *info);
  if (judged.pieces && judged.verdict.hasCopy()) e.size = judged.verdict.length;
  e.noCopy = judged.verdict.noCopy;
  k.entry = PackedEntry(e, folder_, holdHeaders);
  k.hasCopy = judged.verdict.hasCopy();
  k.types = KeptTypes(info->headers.value("Content-Type"), info->headers.value("Content-Encoding"));
  k.bodyKnown = file->bodyOffset <= UINT32_MAX;
  k.bodyAt = static_cast<std::uint32_t>(file->bodyOffset);
  k.hasBodyCrc = file->bodyCrc.has_value();
  k.bodyCrc = file->bodyCrc.value_or(0);
  r.settled = read.settledBefore(started) && (!sparse || sparse->settledBefore(started));
  return r;
}

std::unique_ptr<BodyStream> ChromiumSimpleContainer::sniffBody(
    int dirFd, const std::string& name, const FileStamp& read) const {
  struct stat st {};
  const auto file = ChromiumSimpleEntryFile::readIn(dirFd, name, &st, nullptr);
  // Changed since it was read: its name is not taken from other bytes.
  if (!file || !read.is(FileIdentity::of(st))) return nullptr;
  const auto info = ChromiumResponseInfo::parse(file->stream0);
  if (!info) return nullptr;
  Judged judged = judge(*file, *info);
  if (!judged.verdict.hasCopy()) return nullptr;
  std::unique_ptr<BodyStream> body;
  if (!bodyOf(*file, *info, std::move(judged), &body).isOk()) return nullptr;
  return body;
}

bool ChromiumSimpleContainer::stillHolds(int dirFd, const std::string& name,
                                         const KnownEntry& known) const {
  if (!known.file.is(FileIdentity::ofRegularFile(dirFd, name))) return false;
  if (!known.emptyBody) return true;
  const auto sparse =
      identityIn(dirFd, chromium_key::simpleEntryHashText(known.entry.key()) + kSparseSuffix);
  return known.hasSparseFile ? known.sparseFile.is(sparse) : !sparse;
}

ChromiumSimpleContainer::Judged ChromiumSimpleContainer::judge(
    const ChromiumSimpleEntryFile& file, const ChromiumResponseInfo& info) const {
  Judged judged;
  StoredBody stored;
  stored.truncated = info.truncated;
  if (hasSparseFile(file)) {
    // The `_s` file is read once, and only when the answer could be whole.
    stored.rangesCover = [&](std::uint64_t total) {
      const auto sparse = ChromiumSimpleSparseFile::read(
          pathOf(chromium_key::simpleEntryHashText(file.entryHash) + kSparseSuffix), file.key,
          nullptr);
      if (!sparse) return false;
      judged.pieces.emplace();
      sparse->addTo(&*judged.pieces);
      return judged.pieces->covers(total);
    };
  } else {
    stored.size = file.bodySize;
  }
  judged.verdict = judgeResponse(info.headers, stored);
  return judged;
}

bool ChromiumSimpleContainer::hasSparseFile(
    const ChromiumSimpleEntryFile& file) const {
  // An empty stream 1 beside a sparse file: the data is ranges.
  return file.bodySize == 0 &&
         exists(pathOf(chromium_key::simpleEntryHashText(file.entryHash) +
                       kSparseSuffix));
}

std::optional<ChromiumSimpleEntryFile> ChromiumSimpleContainer::reread(
    const ContainerEntry& entry, Status* status) const {
  const std::string path =
      pathOf(chromium_key::simpleEntryHashText(entry.key) + kStream01Suffix);
  if (entry.keyPath != path) {
    *status = Status::invalid(entry.keyPath + ": not an entry of " + folder_);
    return std::nullopt;
  }
  auto file = ChromiumSimpleEntryFile::read(path, nullptr);
  // A sparse entry's size is its ranges' total, checked when it is opened.
  if (!file ||
      (file->bodySize != entry.size && !hasSparseFile(*file)) ||
      chromium_key::urlFromKey(file->key) != entry.url) {
    *status = entryGone(entry);
    return std::nullopt;
  }
  return file;
}

std::optional<ChromiumSimpleContainer::KnownBody>
ChromiumSimpleContainer::knownBody(const ContainerEntry& entry) {
  const std::string name =
      chromium_key::simpleEntryHashText(entry.key) + kStream01Suffix;
  if (entry.keyPath != pathOf(name)) return std::nullopt;
  const std::lock_guard lock(knownMutex_);
  const KnownEntry* found = memo_.find(name);
  if (!found) return std::nullopt;
  const KnownEntry& k = *found;
  // Sparse entries are pieced together afresh each time.
  if (!k.hasCopy || k.emptyBody || !k.bodyKnown || k.entry.url() != entry.url ||
      k.entry.size() != entry.size)
    return std::nullopt;
  return KnownBody{k.file, k.bodyAt,
                   k.hasBodyCrc ? std::optional<std::uint32_t>(k.bodyCrc) : std::nullopt,
                   std::string(k.types.contentEncoding())};
}

Status ChromiumSimpleContainer::readHeaders(const ContainerEntry& entry,
                                            std::string* headers) const {
  headers->clear();
  Status status;
  const auto file = reread(entry, &status);
  if (!file) return status;
  const auto info = ChromiumResponseInfo::parse(file->stream0);
  if (!info) return entryGone(entry);
  *headers = info->headers.text();
  return Status::ok();
}

Status ChromiumSimpleContainer::retrieve(const ContainerEntry& entry) {
  if (entry.localPath.empty()) return entryGone(entry);
  if (const auto k = knownBody(entry)) {
    if (k->file.is(FileIdentity::ofRegularFile(AT_FDCWD, entry.keyPath))) return Status::ok();
  }
  Status status;
  const auto file = reread(entry, &status);
  if (!file) return status;
  const auto info = ChromiumResponseInfo::parse(file->stream0);
  if (!info) return entryGone(entry);
  const Judged judged = judge(*file, *info);
  if (!judged.verdict.hasCopy() || judged.verdict.length != entry.size) return entryGone(entry);
  return Status::ok();
}

Status ChromiumSimpleContainer::openBody(const ContainerEntry& entry,
                                         std::unique_ptr<BodyStream>* body) {
  body->reset();
  if (entry.localPath.empty()) return entryGone(entry);
  if (const auto k = knownBody(entry)) {
    // The file still as it was enumerated: stream 1 where it was found.
    std::unique_ptr<BodyStream> raw;
    if (FileBodyStream::openRange(entry.keyPath, k->offset, static_cast<std::int64_t>(entry.size),
                                  &raw, &k->file)
            .isOk())
      return checkedAndDecoded(std::move(raw), k->crc, k->contentEncoding, body);
  }
  Status status;
  const auto file = reread(entry, &status);
  if (!file) return status;
  const auto info = ChromiumResponseInfo::parse(file->stream0);
  if (!info) return entryGone(entry);
  Judged judged = judge(*file, *info);
  if (!judged.verdict.hasCopy() || judged.verdict.length != entry.size) return entryGone(entry);
  return bodyOf(*file, *info, std::move(judged), body);
}

Status ChromiumSimpleContainer::bodyOf(const ChromiumSimpleEntryFile& file,
                                       const ChromiumResponseInfo& info, Judged judged,
                                       std::unique_ptr<BodyStream>* body) const {
  const std::string encoding = info.headers.value("Content-Encoding");
  std::unique_ptr<BodyStream> raw;
  Status opened;
  if (judged.pieces) {
    opened = judged.pieces->open(judged.verdict.length, &raw);
    if (!opened.isOk()) return opened;
    return checkedAndDecoded(std::move(raw), std::nullopt, encoding, body);
  }
  const std::string path = pathOf(
      chromium_key::simpleEntryHashText(file.entryHash) + kStream01Suffix);
  opened = FileBodyStream::openRange(path, file.bodyOffset,
                                     static_cast<std::int64_t>(file.bodySize), &raw);
  if (!opened.isOk()) return opened;
  return checkedAndDecoded(std::move(raw), file.bodyCrc, encoding, body);
}

Status ChromiumSimpleContainer::remove(const ContainerEntry& entry) {
  return removeSimpleEntry(folder_, entry);
}

}  // namespace tessarine::browsercache
