#include "browsercache/firefox/cache2/FirefoxCache2Container.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/body/CheckedBody.h"
#include "browsercache/body/ContentDecoder.h"
#include "browsercache/http/HttpHeaders.h"
#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/firefox/cache2/FirefoxCache2Format.h"
#include "browsercache/firefox/cache2/FirefoxCacheKey.h"
#include "browsercache/firefox/cache2/FirefoxChunkCheckedStream.h"
#include "browsercache/firefox/cache2/FirefoxEntryFile.h"
#include "browsercache/io/FileTime.h"

namespace tessarine::browsercache {

namespace ff = firefox_cache2;
namespace fs = std::filesystem;

namespace {

// The stored response head as raw header text, ending in an empty line.
std::string headerText(const FirefoxEntryFile& e) {
  std::string text;
  if (const auto head = e.element(ff::kElemResponseHead)) {
    text = std::string(*head);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
        (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0))
      text += "\r\n";
  }
  return text;
}

// How many entry files open() reads to recognise a bare folder.
constexpr std::size_t kProbeEntries = 16;

bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool isEntryName(std::string_view name) {
  return name.size() == ff::kEntryNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
                  (c >= 'a' && c <= 'f');
         });
}

// A cache2 folder: entries/ beside at least one of index, index.log, doomed/.
bool isCacheRoot(const std::string& folder) {
  return isDir(folder + "/" + ff::kEntriesDir) &&
         (exists(folder + "/" + ff::kIndexFile) ||
          exists(folder + "/" + ff::kIndexLogFile) ||
          isDir(folder + "/" + ff::kDoomedDir));
}

std::string normalized(const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(folder), ec);
  if (ec) p = fs::path(folder);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// What an entry's response head says about its body.
struct Response {
  HttpHeaders head;
  std::string contentEncoding;
  ResponseVerdict verdict;
  bool whole() const { return verdict.hasCopy(); }
};

Response analyse(const FirefoxEntryFile& e) {
  Response r;
  const auto head = e.element(ff::kElemResponseHead);
  if (!head) return r;
  r.head = HttpHeaders::parse(*head);
  r.contentEncoding = r.head.value("Content-Encoding");
  // The body is stored in one run, cut before any alternative data.
  StoredBody stored;
  stored.size = e.bodySize;
  r.verdict = judgeResponse(r.head, stored);
  return r;
}

Status bodyStream(const std::string& path, const FirefoxEntryFile& e, const Response& r,
                  std::unique_ptr<BodyStream>* body) {
  std::unique_ptr<BodyStream> raw;
  const Status opened =
      FirefoxChunkCheckedStream::open(path, e.dataSize, e.bodySize, e.chunkHashes, &raw);
  if (!opened.isOk()) return opened;
  return checkedAndDecoded(std::move(raw), std::nullopt, r.contentEncoding, body);
}

}  // namespace

FirefoxCache2Container::FirefoxCache2Container(std::string folder,
                                               std::string entriesDir,
                                               std::string indexPath)
    : folder_(std::move(folder)),
      entriesDir_(std::move(entriesDir)),
      indexPath_(std::move(indexPath)) {}

std::unique_ptr<FirefoxCache2Container> FirefoxCache2Container::open(
    const std::string& folderArg) {
  const std::string folder = normalized(folderArg);
  if (!isDir(folder)) return nullptr;
  // Firefox may leave a cache with neither index nor doomed/ after a clean
  // quit (it moves doomed/ away at start and writes the index late): its
  // entries then tell it.
  const std::string entries = folder + "/" + ff::kEntriesDir;
  if (isCacheRoot(folder) || (isDir(entries) && holdsEntries(entries))) {
    return std::unique_ptr<FirefoxCache2Container>(new FirefoxCache2Container(
        folder, entries, folder + "/" + ff::kIndexFile));
  }
  if (!holdsEntries(folder)) return nullptr;
  std::unique_ptr<FirefoxCache2Container> bare(
      new FirefoxCache2Container(folder, folder, std::string()));
  // The entries/ folder of a real cache: its index is the parent's.
  const fs::path p(folder);
  if (p.filename() == ff::kEntriesDir && isCacheRoot(p.parent_path().string()))
    bare->indexPath_ = p.parent_path().string() + "/" + ff::kIndexFile;
  return bare;
}

bool FirefoxCache2Container::holdsEntries(const std::string& dir) {
  const FirefoxCache2Container probe(dir, dir, std::string());
  const FileNameList names = probe.entryNames();
  for (std::size_t i = 0; i < names.size() && i < kProbeEntries; ++i) {
    const auto e = FirefoxEntryFile::read(dir + "/" + std::string(names[i]));
    if (e && FirefoxCacheKey::parse(e->key).has_value()) return true;
  }
  return false;
}

FileNameList FirefoxCache2Container::entryNames() const {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(entriesDir_.c_str()));
  return dir ? entryNames(dir.get()) : FileNameList();
}

FileNameList FirefoxCache2Container::entryNames(DIR* dir) {
  FileNameList names;
  while (const dirent* d = ::readdir(dir)) {
    // Symlinks and other non-files go; an unknown type is settled when
    // the file is opened (not followed) and checked.
    if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;
    if (isEntryName(d->d_name)) names.add(d->d_name);
  }
  names.sort();
  return names;
}

std::optional<FirefoxCache2Container::EntryFileNames::Key>
FirefoxCache2Container::EntryFileNames::keyOf(std::string_view name) {
  Key key{};
  if (name.size() != 2 * key.size()) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | d);
  }
  return key;
}

std::string FirefoxCache2Container::EntryFileNames::nameOf(const Key& key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name;
  name.reserve(2 * key.size());
  for (const std::uint8_t b : key) {
    name.push_back(kDigits[b >> 4]);
    name.push_back(kDigits[b & 0xF]);
  }
  return name;
}

FirefoxCache2Container::KeptChunkHashes::KeptChunkHashes(const std::vector<std::uint16_t>& hashes) {
  if (hashes.size() <= kInPlace) {
    word_ = kNone | hashes.size() << 1;
    for (std::size_t i = 0; i < hashes.size(); ++i) word_ |= std::uint64_t{hashes[i]} << (16 * (i + 1));
    return;
  }
  // The count in two halves, low first: a file cannot hold more than 2^32.
  auto* apart = new std::uint16_t[2 + hashes.size()];
  apart[0] = static_cast<std::uint16_t>(hashes.size());
  apart[1] = static_cast<std::uint16_t>(hashes.size() >> 16);
  std::copy(hashes.begin(), hashes.end(), apart + 2);
  word_ = reinterpret_cast<std::uintptr_t>(apart);
}

FirefoxCache2Container::KeptChunkHashes::~KeptChunkHashes() {
  if (!(word_ & 1)) delete[] reinterpret_cast<std::uint16_t*>(word_);
}

std::vector<std::uint16_t> FirefoxCache2Container::KeptChunkHashes::all() const {
  if (word_ & 1) {
    std::vector<std::uint16_t> hashes((word_ >> 1) & 3);
    for (std::size_t i = 0; i < hashes.size(); ++i)
      hashes[i] = static_cast<std::uint16_t>(word_ >> (16 * (i + 1)));
    return hashes;
  }
  const auto* apart = reinterpret_cast<const std::uint16_t*>(word_);
  const std::size_t count = apart[0] | std::size_t{apart[1]} << 16;
  return std::vector<std::uint16_t>(apart + 2, apart + 2 + count);
}

void FirefoxCache2Container::enumerateInto(const EntrySink& add) {
  const std::lock_guard lock(knownMutex_);
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(entriesDir_.c_str()));
  if (!dir) return;
  const int dirFd = ::dirfd(dir.get());
  memo_.startPass(dirFd);
  FileNameList names = entryNames(dir.get());
  const bool holdHeaders = PackedEntry::holdsHeadersOf(names.size());

  LocalCopyNamer namer;
  namer.reserve(names.size());
  // Entry files not known, or changed, are read side by side; the names,
  // which count through the folder in order, are given after.
  memo_.lookInSlices(
      dirFd, names, stillHolds,
      [this, holdHeaders](int fd, const std::string& name, const timespec& started) {
        return readEntry(fd, name, started, holdHeaders);
      },
      [&](std::string_view name, KnownEntry& k) {
        LocalName local;
        if (k.whole)
          local = namer.nameFor(k.entry.url(), &k.types, [&] {
            return sniffBody(dirFd, std::string(name), k.file);
          });
        add(k.entry, folder_, local.name, local.name.empty() ? std::string() : local.suffix);
      });
  memo_.commit();
}

bool FirefoxCache2Container::stillHolds(int dirFd, const std::string& name, const KnownEntry& k) {
  return k.file.is(FileIdentity::ofRegularFile(dirFd, name));
}

bool FirefoxCache2Container::unchangedSinceEnumerate() {
  const std::lock_guard lock(knownMutex_);
  const int dirFd = ::open(entriesDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const bool same = memo_.unchanged(dirFd, stillHolds);
  ::close(dirFd);
  return same;
}

FirefoxCache2Container::Memo::Fresh FirefoxCache2Container::readEntry(
    int dirFd, const std::string& name, const timespec& started, bool holdHeaders) const {
  Memo::Fresh fresh;
  struct stat st {};
  const std::string path = entriesDir_ + "/" + name;
  const auto e = FirefoxEntryFile::readIn(dirFd, name, &st);
  if (S_ISREG(st.st_mode)) {
    fresh.seen = FileIdentity::of(st);
    fresh.settled = fresh.seen->settledBefore(started);
  }
  if (!e) return fresh;
  const auto key = FirefoxCacheKey::parse(e->key);
  if (!key) return fresh;
  const Response r = analyse(*e);

  ContainerEntry ce;
  ce.url = key->url;
  // The tags before the URL: origin attributes, anonymous and the like.
  ce.partition = e->key.substr(0, e->key.size() - key->url.size() - 1);
  ce.entryType = kNormalCacheEntry;
  ce.size = e->bodySize;
  ce.lastModified = fileTimeOfHttpDate(r.head.value("Last-Modified"));
  ce.lastAccess = fileTimeFromUnix(e->lastFetched);
  ce.lastSync = fileTimeFromUnix(e->lastModified);
  ce.expire = e->expiration == ff::kNoExpiration ? 0 : fileTimeFromUnix(e->expiration);
  ce.hitRate = e->fetchCount;
  if (holdHeaders) ce.headers = headerText(*e);
  ce.key = e->checksum;
  ce.keyPath = path;
  ce.noCopy = r.verdict.noCopy;
  KnownEntry& k = fresh.found.emplace();
  k.file = FileStamp(FileIdentity::of(st));
  k.whole = r.whole();
  if (k.whole) {
    k.types = KeptTypes(r.head.value("Content-Type"), r.contentEncoding);
    k.dataKnown = e->dataSize <= UINT32_MAX;
    k.dataSize = static_cast<std::uint32_t>(e->dataSize);
    k.chunkHashes = KeptChunkHashes(e->chunkHashes);
  }
  k.entry = PackedEntry(ce, folder_, holdHeaders);
  fresh.settled = FileIdentity::of(st).settledBefore(started);
  return fresh;
}

std::unique_ptr<BodyStream> FirefoxCache2Container::sniffBody(int dirFd, const std::string& name,
                                                              const FileStamp& read) const {
  struct stat st {};
  const auto e = FirefoxEntryFile::readIn(dirFd, name, &st);
  // Changed since it was read: its name is not taken from other bytes.
  if (!e || !read.is(FileIdentity::of(st))) return nullptr;
  const Response r = analyse(*e);
  std::unique_ptr<BodyStream> body;
  if (!r.whole() || !bodyStream(entriesDir_ + "/" + name, *e, r, &body).isOk()) return nullptr;
  return body;
}

std::optional<FirefoxEntryFile> FirefoxCache2Container::reread(
    const ContainerEntry& entry) const {
  const std::size_t slash = entry.keyPath.find_last_of('/');
  if (slash == std::string::npos || entry.keyPath.substr(0, slash) != entriesDir_ ||
      !isEntryName(std::string_view(entry.keyPath).substr(slash + 1)))
    return std::nullopt;
  auto e = FirefoxEntryFile::read(entry.keyPath);
  if (!e) return std::nullopt;
  const auto key = FirefoxCacheKey::parse(e->key);
  if (!key || key->url != entry.url) return std::nullopt;
  return e;
}

const FirefoxCache2Container::KnownEntry* FirefoxCache2Container::known(
    const ContainerEntry& entry) const {
  const std::size_t slash = entry.keyPath.find_last_of('/');
  if (slash == std::string::npos || entry.keyPath.substr(0, slash) != entriesDir_) return nullptr;
  const KnownEntry* k = memo_.find(entry.keyPath.substr(slash + 1));
  if (!k || !k->whole || !k->dataKnown || k->entry.url() != entry.url || k->entry.size() != entry.size ||
      k->entry.key() != entry.key)
    return nullptr;
  return k;
}

Status FirefoxCache2Container::readHeaders(const ContainerEntry& entry,
                                          std::string* headers) const {
  headers->clear();
  const auto e = reread(entry);
  if (!e) return entryGone(entry);
  *headers = headerText(*e);
  return Status::ok();
}

Status FirefoxCache2Container::retrieve(const ContainerEntry& entry) {
  {
    // The file as it was enumerated: nothing to read again.
    const std::lock_guard lock(knownMutex_);
    if (const KnownEntry* k = known(entry)) {
      if (k->file.is(FileIdentity::ofRegularFile(AT_FDCWD, entry.keyPath))) return Status::ok();
    }
  }
  const auto e = reread(entry);
  if (!e || !analyse(*e).whole()) return entryGone(entry);
  return Status::ok();
}

Status FirefoxCache2Container::openBody(const ContainerEntry& entry,
                                        std::unique_ptr<BodyStream>* body) {
  body->reset();
  {
    // The file as it was enumerated: opened once, its chunks checked as read.
    const std::lock_guard lock(knownMutex_);
    if (const KnownEntry* k = known(entry)) {
      std::unique_ptr<BodyStream> raw;
      if (FirefoxChunkCheckedStream::open(entry.keyPath, k->dataSize, entry.size, k->chunkHashes.all(),
                                          &raw, &k->file)
              .isOk())
        return checkedAndDecoded(std::move(raw), std::nullopt, std::string(k->types.contentEncoding()),
                                 body);
    }
  }
  const auto e = reread(entry);
  if (!e) return entryGone(entry);
  const Response r = analyse(*e);
  if (!r.whole()) return entryGone(entry);
  return bodyStream(entry.keyPath, *e, r, body);
}

Status FirefoxCache2Container::remove(const ContainerEntry& entry) {
  if (!reread(entry)) return entryGone(entry);
  if (::unlink(entry.keyPath.c_str()) != 0) {
    const int e = errno;
    return e == ENOENT ? entryGone(entry)
                       : Status::denied(entry.keyPath + ": " + std::strerror(e));
  }
  // Without its index Firefox rebuilds it from entries/ at the next start,
  // so it never serves the deleted entry from a stale record.
  if (!indexPath_.empty()) ::unlink(indexPath_.c_str());
  return Status::ok();
}

}  // namespace tessarine::browsercache
