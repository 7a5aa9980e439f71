#include "browsercache/webkit/WebKitNetworkCacheContainer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/body/FileBodyStream.h"
#include "browsercache/body/SparseRangeAssembler.h"
#include "browsercache/chromium/common/ChromiumEntryDetails.h"
#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/http/StoredHead.h"
#include "browsercache/io/FileTime.h"
#include "browsercache/io/UniqueFd.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/webkit/WebKitCheckedBodyStream.h"
#include "browsercache/webkit/WebKitNetworkCacheFormat.h"

namespace tessarine::browsercache {
namespace {

using namespace webkit_cache;

// A folder with more records than this is not one we read to the end.
constexpr std::size_t kMaxFolderNames = 16u << 20;
constexpr char kStoreName[] = "WebKit network cache";

bool isHexName(std::string_view name) {
  return name.size() == kHexNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The N of a "Version N" folder name; nullopt for any other name.
std::optional<std::uint32_t> versionOfFolderName(std::string_view name) {
  const std::string_view prefix = kVersionFolderPrefix;
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A version folder holds its salt or its records (an empty cache may
// have only one of them yet).
bool looksLikeVersionFolder(const std::string& path) {
  struct stat st {};
  return isDir(path) && (isDir(path + "/" + kRecordsFolder) ||
                         (::lstat((path + "/" + kSaltFile).c_str(), &st) == 0 &&
                          S_ISREG(st.st_mode)));
}

std::string withoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The identity of the regular file `rel` in `dirFd` (not followed).
std::optional<FileIdentity> fileAt(int dirFd, const std::string& rel) {
  struct stat st {};
  if (::fstatat(dirFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileIdentity::of(st);
}

// The identity of whatever is at `rel` in `dirFd` (not followed), of any
// type; nullopt when nothing is.
std::optional<FileIdentity> identityAt(int dirFd, const std::string& rel) {
  struct stat st {};
  if (::fstatat(dirFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity::of(st);
}

bool existsAt(int dirFd, const std::string& rel) {
  struct stat st {};
  return ::fstatat(dirFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}


struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The names in the folder `rel` of `dirFd` (not followed) that pass `keep`
// for their type.
template <typename Keep>
std::vector<std::string> namesIn(int dirFd, const std::string& rel, Keep keep) {
  std::vector<std::string> names;
  const int fd = ::openat(dirFd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (names.size() < kMaxFolderNames) {
    const dirent* d = ::readdir(dir.get());
    if (!d) break;
    if (keep(fd, d)) names.emplace_back(d->d_name);
  }
  return names;
}

// Exactly the whole regular file `rel` of `dirFd` (not followed) into
// *bytes, when it is no larger than a record can be.
bool readRecordFile(int dirFd, const std::string& rel, std::string* bytes, struct stat* st) {
  const int raw = ::openat(dirFd, rel.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (raw < 0) return false;
  const UniqueFd fd(raw);
  if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode) || st->st_size < 0 ||
      static_cast<std::uint64_t>(st->st_size) > kMaxRecordSize)
    return false;
  bytes->resize(static_cast<std::size_t>(st->st_size));
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = ::pread(fd.get(), bytes->data() + done, bytes->size() - done,
                                static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The first 8 bytes of `salt`; "" when there are not 8 (every salted hash
// then goes unchecked).
std::string readSalt(int dirFd) {
  const int raw =
      ::openat(dirFd, kSaltFile, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (raw < 0) return {};
  const UniqueFd fd(raw);
  struct stat st {};
  char salt[kSaltSize];
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::pread(fd.get(), salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt))
    return {};
  return std::string(salt, sizeof salt);
}

// A record's time (seconds since 1970) as microseconds since 1601; 0 when
// it is no plausible time.
std::int64_t microsSince1601(double secondsSince1970) {
  if (!std::isfinite(secondsSince1970) || secondsSince1970 <= 0 || secondsSince1970 > 1e11)
    return 0;
  return static_cast<std::int64_t>(
      std::llround((secondsSince1970 + static_cast<double>(kUnixEpochInFileTimeSeconds)) * 1e6));
}

std::uint64_t keyOf(const WebKitDigest& checksum) {
  std::uint64_t k = 0;
  for (int i = 7; i >= 0; --i) k = k << 8 | checksum[static_cast<std::size_t>(i)];
  return k;
}

}  // namespace

WebKitNetworkCacheContainer::WebKitNetworkCacheContainer(std::string folder,
                                                         std::uint32_t version)
    : folder_(std::move(folder)),
      version_(version),
      readable_(version >= kOldestReadVersion && version <= kNewestReadVersion),
      storeName_(readable_ ? std::string(kStoreName)
                           : std::string(kStoreName) + " (version " + std::to_string(version) +
                                 ": not read)") {}

std::unique_ptr<WebKitNetworkCacheContainer> WebKitNetworkCacheContainer::open(
    const std::string& folderArg) {
  const std::string folder = withoutTrailingSlashes(folderArg);
  if (folder.empty() || !isDir(folder)) return nullptr;
  const std::size_t slash = folder.rfind('/');
  const auto own = versionOfFolderName(slash == std::string::npos ? folder : folder.substr(slash + 1));
  if (own) {
    if (!looksLikeVersionFolder(folder)) return nullptr;
    return std::unique_ptr<WebKitNetworkCacheContainer>(
        new WebKitNetworkCacheContainer(folder, *own));
  }
  // A folder of version folders: WebKit keeps one, an older or newer
  // WebKit may have left others.
  std::optional<std::uint32_t> newestRead, newest;
  // The folder itself may be a link the user gave; what is in it is not
  // followed.
  const UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return nullptr;
  const auto names = namesIn(top.get(), ".", [](int, const dirent* d) {
    return d->d_type == DT_DIR || d->d_type == DT_UNKNOWN;
  });
  for (const std::string& name : names) {
    const auto v = versionOfFolderName(name);
    if (!v || !looksLikeVersionFolder(folder + "/" + name)) continue;
    if (!newest || *v > *newest) newest = v;
    if (*v >= kOldestReadVersion && *v <= kNewestReadVersion && (!newestRead || *v > *newestRead))
      newestRead = v;
  }
  const auto chosen = newestRead ? newestRead : newest;
  if (!chosen) return nullptr;
  return std::unique_ptr<WebKitNetworkCacheContainer>(new WebKitNetworkCacheContainer(
      folder + "/" + kVersionFolderPrefix + std::to_string(*chosen), *chosen));
}

std::vector<std::string> WebKitNetworkCacheContainer::recordNames(
    int dirFd, std::vector<Listed>* listed) const {
  const std::string records = kRecordsFolder;
  // Taken before listing, so a name that comes or goes meanwhile shows.
  listed->emplace_back(records, identityAt(dirFd, records));
  std::vector<std::string> partitions = namesIn(dirFd, records, [](int fd, const dirent* d) {
    if (!isHexName(d->d_name)) return false;
    if (d->d_type == DT_DIR) return true;
    struct stat st {};
    return d->d_type == DT_UNKNOWN &&
           ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  });
  std::sort(partitions.begin(), partitions.end());
  std::vector<std::string> rels;
  for (const std::string& partition : partitions) {
    // SubResources and any other type folder hold no responses.
    const std::string folder = records + "/" + partition + "/" + kResourceType;
    listed->emplace_back(folder, identityAt(dirFd, folder));
    std::vector<std::string> names = namesIn(dirFd, folder, [](int, const dirent* d) {
      // Symlinks and other non-files go; an unknown type is settled when
      // the record is opened (not followed).
      return isHexName(d->d_name) && (d->d_type == DT_REG || d->d_type == DT_UNKNOWN);
    });
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (rels.size() >= kMaxFolderNames) return rels;
      rels.push_back(folder + "/" + name);
    }
  }
  return rels;
}

WebKitNetworkCacheContainer::Memo::Fresh WebKitNetworkCacheContainer::readEntry(
    int dirFd, const std::string& rel, const timespec& started) const {
  Memo::Fresh fresh;
  std::string bytes;
  struct stat st {};
  const bool read = readRecordFile(dirFd, rel, &bytes, &st);
  // What the record alone decides may stand while it keeps its identity,
  // entry or not.
  if (S_ISREG(st.st_mode)) {
    fresh.seen = FileIdentity::of(st);
    fresh.settled = fresh.seen->settledBefore(started);
  }
  if (!read) return fresh;
  const bool salted = salt_.size() == kSaltSize;
  // With the salt, the header block's salted hash checks it whole: its own
  // checksum is not needed.
  const auto record = WebKitRecord::parse(bytes, nullptr, !salted);
  if (!record || record->version != version_ || record->key.type != kResourceType ||
      !record->response || !record->fault(bytes, salt_).empty())
    return fresh;
  const std::string url = record->key.identifier.value_or("");
  if (url.empty()) return fresh;

  KnownEntry k;
  k.record = FileIdentity::of(st);
  k.bodyInline = record->bodyInline;
  k.body.hash = record->bodyHash;
  k.body.size = record->bodySize;
  if (record->bodyInline) {
    k.body.rel = rel;
    k.body.file = k.record;
    k.body.offset = record->bodyOffset;
  } else {
    // The browser reads `-blob`; `Blobs/<body hash>` is the same body under
    // its content's name, and still there when `-blob` is lost.
    const std::string beside = rel + kBlobSuffix;
    const std::string shared = std::string(kBlobsFolder) + "/" + webkitHexName(record->bodyHash);
    for (const std::string* candidate : {&beside, &shared}) {
      struct stat b {};
      if (::fstatat(dirFd, candidate->c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(b.st_mode) && static_cast<std::uint64_t>(b.st_size) == record->bodySize) {
        k.body.rel = *candidate;
        k.body.file = FileIdentity::of(b);
        k.blobBeside = candidate == &beside;
        break;
      }
    }
    if (k.body.rel.empty()) {
      // The body is gone, and may turn up under either name without the
      // record changing: this pass cannot stand for the next.
      fresh.seen.reset();
      return fresh;
    }
  }

  const HttpHeaders head =
      headFromParts(record->response->status, record->response->statusText, record->response->fields);
  ContainerEntry& e = k.entry;
  e.url = url;
  e.partition = record->key.partition.value_or("");
  e.entryType = kNormalCacheEntry;
  e.size = record->bodySize;
  chromium_details::describeResponse(head, microsSince1601(record->storedAt), &e);
  // WebKit touches a record each time it uses it.
  e.lastAccess = std::max(e.lastAccess, fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  e.key = keyOf(record->digests.metaChecksum);
  e.keyPath = folder_ + "/" + rel;

  const HttpHeaders judged = headOfDecodedBody(head);
  StoredBody stored;
  stored.size = record->bodySize;
  k.verdict = judgeResponse(judged, stored);
  if (head.status == 206 && k.verdict.noCopy == NoCopy::kRangeOnly) {
    const auto range = parseContentRange(head.value("Content-Range"));
    if (range && range->hasRange && range->last - range->first + 1 == record->bodySize)
      k.piece = range;
  }
  k.contentType = head.value("Content-Type");
  if (k.contentType.empty()) k.contentType = record->response->mimeType;

  // Misnamed or misplaced records are served: the key inside is what
  // counts, and version 16 named files by another formula.
  const std::string fileName = upper(rel.substr(rel.rfind('/') + 1));
  const std::string folderName =
      upper(rel.substr(std::string_view(kRecordsFolder).size() + 1, kHexNameLength));
  if (webkitHexName(record->nameHash) != fileName ||
      (salted && webkitHexName(webkitNameHash(record->key, salt_, version_)) != fileName))
    k.warning = "the record's file name is not its key's hash";
  else if (webkitHexName(record->partitionHash) != folderName ||
           (salted && (record->key.partition == std::string()
                           ? emptyPartitionFolder_
                           : webkitHexName(webkitPartitionHash(record->key.partition, salt_,
                                                               version_))) != folderName))
    k.warning = "the record's partition folder is not its partition's hash";

  fresh.settled = k.record.settledBefore(started) &&
                  (k.bodyInline || k.body.file.settledBefore(started));
  fresh.found = std::move(k);
  return fresh;
}

bool WebKitNetworkCacheContainer::stillHolds(int dirFd, const std::string& rel,
                                             const KnownEntry& known) const {
  if (fileAt(dirFd, rel) != known.record) return false;
  if (known.bodyInline) return true;
  if (fileAt(dirFd, known.body.rel) != known.body.file) return false;
  // A `-blob` that came back is read before the `Blobs/` file.
  return known.blobBeside || !existsAt(dirFd, rel + kBlobSuffix);
}

void WebKitNetworkCacheContainer::enumerateInto(const EntrySink& add) {
  const std::lock_guard lock(mutex_);
  enumerated_ = true;
  listed_.clear();
  listedSettled_ = false;
  if (!readable_) return;
  const UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  const int dirFd = dir.get();
  // Taken before anything is looked at, so a later change shows.
  const timespec started = FileIdentity::clockNow();
  std::vector<Listed> listed;
  listed.emplace_back(kSaltFile, identityAt(dirFd, kSaltFile));
  // Every hash checked depends on the salt: a new one makes a new cache.
  std::string salt = readSalt(dirFd);
  if (salt != salt_) {
    memo_ = Memo();
    salt_ = std::move(salt);
    // WebKitGTK keeps every record in this folder: its name is made once.
    emptyPartitionFolder_ = webkitHexName(webkitPartitionHash(std::string(), salt_, version_));
  }
  memo_.startPass(dirFd);
  const std::vector<std::string> names = recordNames(dirFd, &listed);
  auto looks = memo_.look(
      dirFd, names,
      [this](int fd, const std::string& rel, const KnownEntry& k) { return stillHolds(fd, rel, k); },
      [this](int fd, const std::string& rel, const timespec& started) {
        return readEntry(fd, rel, started);
      });
  // Findings stay where the memo holds them until they are kept.
  std::vector<KnownEntry*> found(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) found[i] = memo_.finding(names[i], looks[i]);

  // The 206 records of one resource, in order; the first of a set that
  // covers the whole resource stands for it.
  std::map<std::string, std::vector<std::size_t>> ranges;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (found[i] && found[i]->piece)
      ranges[found[i]->entry.partition + '\n' + found[i]->entry.url + '\n' +
             std::to_string(found[i]->piece->total)]
          .push_back(i);
  std::unordered_map<std::size_t, Pieced> standing;
  for (const auto& [resource, members] : ranges) {
    SparseRangeAssembler probe;
    const auto unused = [](std::uint64_t, std::uint64_t, std::unique_ptr<BodyStream>*) {
      return Status::unsupported("only the coverage is asked");
    };
    Pieced pieced;
    pieced.total = found[members.front()]->piece->total;
    for (const std::size_t i : members) {
      probe.add(found[i]->piece->first, found[i]->body.size, unused);
      pieced.pieces.emplace_back(*found[i]->piece, found[i]->body);
      pieced.records.emplace_back(names[i], found[i]->record);
    }
    if (probe.covers(pieced.total)) standing.emplace(members.front(), std::move(pieced));
  }

  std::unordered_map<std::string, Pieced> pieced;
  std::unordered_map<std::string, int> blobUsers;
  LocalCopyNamer namer;
  for (std::size_t i = 0; i < names.size(); ++i) {
    KnownEntry* k = found[i];
    if (!k) continue;
    ContainerEntry e = k->entry;
    ResponseVerdict verdict = k->verdict;
    const auto whole = standing.find(i);
    if (whole != standing.end()) {
      verdict = ResponseVerdict{NoCopy::kNone, whole->second.total};
      e.size = whole->second.total;
    }
    e.noCopy = verdict.noCopy;
    if (verdict.hasCopy()) {
      const LocalName local = namer.nameFor(
          e.url, k->contentType,
          [&]() -> std::unique_ptr<BodyStream> {
            std::unique_ptr<BodyStream> body;
            const Status opened = whole != standing.end() ? openPieced(whole->second, salt_, &body)
                                                          : openKnown(*k, salt_, &body);
            return opened.isOk() ? std::move(body) : nullptr;
          },
          &k->sniffedType);
      if (!local.name.empty()) {
        e.localPath = folder_ + "/" + local.name;
        e.fileExtension = local.suffix;
      }
    }
    if (!k->bodyInline) ++blobUsers[webkitHexName(k->body.hash)];
    if (whole != standing.end()) pieced.emplace(names[i], std::move(whole->second));
    add(std::move(e));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (found[i]) memo_.keep(names[i], looks[i]);
  memo_.commit();
  pieced_ = std::move(pieced);
  blobUsers_ = std::move(blobUsers);
  listedSettled_ = std::all_of(listed.begin(), listed.end(), [&](const Listed& l) {
    return !l.second || l.second->settledBefore(started);
  });
  if (listedSettled_) listed_ = std::move(listed);
}

bool WebKitNetworkCacheContainer::unchangedSinceEnumerate() {
  const std::lock_guard lock(mutex_);
  if (!readable_) return enumerated_;
  if (!listedSettled_) return false;
  const UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return false;
  for (const auto& [rel, identity] : listed_)
    if (identityAt(dir.get(), rel) != identity) return false;
  return memo_.unchanged(dir.get(), [this](int fd, const std::string& rel, const KnownEntry& k) {
    return stillHolds(fd, rel, k);
  });
}

std::string WebKitNetworkCacheContainer::relOf(const ContainerEntry& entry) const {
  const std::string prefix = folder_ + "/";
  if (!entry.keyPath.starts_with(prefix)) return {};
  const std::string rel = entry.keyPath.substr(prefix.size());
  // Records/<partition>/Resource/<record>, nothing else.
  const std::string records = std::string(kRecordsFolder) + "/";
  const std::string type = std::string("/") + kResourceType + "/";
  if (rel.size() != records.size() + kHexNameLength + type.size() + kHexNameLength ||
      !rel.starts_with(records) ||
      !isHexName(std::string_view(rel).substr(records.size(), kHexNameLength)) ||
      rel.compare(records.size() + kHexNameLength, type.size(), type) != 0 ||
      !isHexName(std::string_view(rel).substr(rel.size() - kHexNameLength)))
    return {};
  return rel;
}

namespace {

// Whether `known` is the entry enumerated: same URL, partition and record
// checksum (a record rewritten with the same URL is another response).
bool sameEntry(const ContainerEntry& entry, const ContainerEntry& known) {
  return known.url == entry.url && known.partition == entry.partition && known.key == entry.key;
}

}  // namespace

std::optional<WebKitNetworkCacheContainer::KnownEntry> WebKitNetworkCacheContainer::current(
    int dirFd, const ContainerEntry& entry, const std::string& rel) {
  const KnownEntry* known = memo_.find(rel);
  if (known && sameEntry(entry, known->entry) && stillHolds(dirFd, rel, *known)) return *known;
  Memo::Fresh fresh = readEntry(dirFd, rel, FileIdentity::clockNow());
  if (!fresh.found || !sameEntry(entry, fresh.found->entry)) return std::nullopt;
  return std::move(*fresh.found);
}

Status WebKitNetworkCacheContainer::retrieve(const ContainerEntry& entry) {
  if (!readable_) return Status::unsupported(folder_ + ": " + storeName_);
  if (entry.localPath.empty()) return entryGone(entry);
  const std::string rel = relOf(entry);
  if (rel.empty()) return Status::invalid(entry.keyPath + ": not a record of " + folder_);
  const UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return entryGone(entry);
  const std::lock_guard lock(mutex_);
  if (const auto p = pieced_.find(rel); p != pieced_.end()) {
    const KnownEntry* known = memo_.find(rel);
    if (!known || !sameEntry(entry, known->entry)) return entryGone(entry);
    for (const auto& [record, identity] : p->second.records)
      if (fileAt(dir.get(), record) != identity) return entryGone(entry);
    for (const auto& piece : p->second.pieces)
      if (fileAt(dir.get(), piece.second.rel) != piece.second.file) return entryGone(entry);
    return Status::ok();
  }
  const auto known = current(dir.get(), entry, rel);
  if (!known || !known->verdict.hasCopy() || known->body.size != entry.size)
    return entryGone(entry);
  return Status::ok();
}

Status WebKitNetworkCacheContainer::openBody(const ContainerEntry& entry,
                                             std::unique_ptr<BodyStream>* body) {
  body->reset();
  if (!readable_) return Status::unsupported(folder_ + ": " + storeName_);
  if (entry.localPath.empty()) return entryGone(entry);
  const std::string rel = relOf(entry);
  if (rel.empty()) return Status::invalid(entry.keyPath + ": not a record of " + folder_);
  const UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return entryGone(entry);
  const std::lock_guard lock(mutex_);
  if (const auto p = pieced_.find(rel); p != pieced_.end()) {
    const KnownEntry* known = memo_.find(rel);
    if (!known || !sameEntry(entry, known->entry) || p->second.total != entry.size)
      return entryGone(entry);
    // Each piece is opened as the very file enumerated and checked whole.
    return openPieced(p->second, salt_, body);
  }
  const auto known = current(dir.get(), entry, rel);
  if (!known || !known->verdict.hasCopy() || known->body.size != entry.size)
    return entryGone(entry);
  return openKnown(*known, salt_, body);
}

Status WebKitNetworkCacheContainer::openKnown(const KnownEntry& known, const std::string& salt,
                                              std::unique_ptr<BodyStream>* body) const {
  if (known.body.size == 0) {
    *body = emptyBody();
    return Status::ok();
  }
  return openPlace(folder_, known.body, salt, 0, known.body.size, body);
}

Status WebKitNetworkCacheContainer::openPieced(const Pieced& pieced, const std::string& salt,
                                               std::unique_ptr<BodyStream>* body) const {
  SparseRangeAssembler assembler;
  for (const auto& [range, place] : pieced.pieces)
    assembler.add(range.first, place.size,
                  [folder = folder_, place = place, salt](std::uint64_t skip, std::uint64_t length,
                                                          std::unique_ptr<BodyStream>* piece) {
                    return openPlace(folder, place, salt, skip, length, piece);
                  });
  return assembler.open(pieced.total, body);
}

Status WebKitNetworkCacheContainer::openPlace(const std::string& folder, const BodyPlace& place,
                                              const std::string& salt, std::uint64_t skip,
                                              std::uint64_t length,
                                              std::unique_ptr<BodyStream>* body) {
  body->reset();
  const std::string path = folder + "/" + place.rel;
  if (skip > place.size || length > place.size - skip)
    return Status::invalid(path + ": a range outside the body");
  const FileStamp read(place.file);
  if (salt.size() != kSaltSize) {
    // Without the salt no body hash can be checked: the bytes are all
    // there is.
    return FileBodyStream::openRange(path, place.offset + skip, static_cast<std::int64_t>(length),
                                     body, &read);
  }
  std::unique_ptr<BodyStream> raw;
  const Status opened = FileBodyStream::openRange(
      path, place.offset, static_cast<std::int64_t>(place.size), &raw, &read);
  if (!opened.isOk()) return opened;
  *body = std::make_unique<WebKitCheckedBodyStream>(std::move(raw), path, place.size, salt,
                                                    place.hash, skip, length);
  return Status::ok();
}

Status WebKitNetworkCacheContainer::remove(const ContainerEntry& entry) {
  if (!readable_) return Status::unsupported(folder_ + ": " + storeName_);
  const std::string rel = relOf(entry);
  if (rel.empty()) return Status::invalid(entry.keyPath + ": not a record of " + folder_);
  const UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return entryGone(entry);
  const int dirFd = dir.get();
  const std::lock_guard lock(mutex_);
  // The record must still be the entry enumerated: nothing else goes.
  Memo::Fresh fresh = readEntry(dirFd, rel, FileIdentity::clockNow());
  if (!fresh.found || !sameEntry(entry, fresh.found->entry)) return entryGone(entry);
  const KnownEntry& k = *fresh.found;

  // The record first: when it cannot go, nothing has changed.
  if (::unlinkat(dirFd, rel.c_str(), 0) != 0) {
    const int error = errno;
    return error == ENOENT ? entryGone(entry) : Status::fromErrno(error, entry.keyPath);
  }
  Status result;
  const std::string blob = rel + kBlobSuffix;
  if (::unlinkat(dirFd, blob.c_str(), 0) != 0 && errno != ENOENT)
    result = Status::fromErrno(errno, folder_ + "/" + blob);
  if (!k.bodyInline) {
    // A `Blobs/` file linked by no record any more is one the browser
    // deletes at its next start; one another record links or names stays.
    const std::string name = webkitHexName(k.body.hash);
    const std::string shared = std::string(kBlobsFolder) + "/" + name;
    const auto users = blobUsers_.find(name);
    const int others = users == blobUsers_.end() ? 0 : users->second - 1;
    struct stat st {};
    if (others <= 0 && ::fstatat(dirFd, shared.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_nlink == 1)
      ::unlinkat(dirFd, shared.c_str(), 0);  // left behind, it is harmless
    if (users != blobUsers_.end() && --users->second <= 0) blobUsers_.erase(users);
  }
  pieced_.erase(rel);
  return result;
}

std::string WebKitNetworkCacheContainer::warningFor(const ContainerEntry& entry) {
  const std::string rel = relOf(entry);
  const std::lock_guard lock(mutex_);
  const KnownEntry* known = rel.empty() ? nullptr : memo_.find(rel);
  return known && sameEntry(entry, known->entry) ? known->warning : std::string();
}

}  // namespace tessarine::browsercache
