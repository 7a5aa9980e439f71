#include "browsercache/firefox/domcache/FirefoxDomCacheContainer.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <sqlite3.h>

#include "browsercache/body/FileBodyStream.h"
#include "browsercache/chromium/common/ChromiumEntryDetails.h"
#include "browsercache/firefox/domcache/FirefoxDomCacheFormat.h"
#include "browsercache/firefox/domcache/SnappyFramedBodyStream.h"
#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/http/StoredHead.h"
#include "browsercache/io/ByteReader.h"
#include "browsercache/io/FileTime.h"
#include "browsercache/io/SqliteSnapshot.h"
#include "browsercache/io/UniqueFd.h"

namespace tessarine::browsercache {
namespace {

using namespace firefox_domcache;

// How long a statement waits for another process's lock, in ms.
constexpr int kBusyTimeoutMs = 100;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool isDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string withoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `id` is exactly "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": it
// becomes a file name, so nothing else may pass.
bool isBodyId(std::string_view id) {
  if (id.size() != kBodyIdLength || id.front() != '{' || id.back() != '}') return false;
  for (std::size_t i = 1; i + 1 < id.size(); ++i) {
    const bool dash = std::find(std::begin(kBodyIdDashes), std::end(kBodyIdDashes), i) !=
                      std::end(kBodyIdDashes);
    if (dash ? id[i] != '-' : hexValue(id[i]) < 0) return false;
  }
  return true;
}

// morgue/<N> of a checked body id: N is its last byte in decimal.
std::string morgueFolderOf(std::string_view id) {
  const int last = hexValue(id[kBodyIdLength - 3]) * 16 + hexValue(id[kBodyIdLength - 2]);
  return std::string(kMorgueFolder) + "/" + std::to_string(last);
}

std::string bodyPathOf(const std::string& cacheDir, const std::string& id) {
  return cacheDir + "/" + morgueFolderOf(id) + "/" + id + kBodySuffix;
}

// The morgue/<N> folder of body `id` in `cacheDir`, no link followed below
// the cache folder; -1 with errno set when it cannot be opened.
int openMorgueFolder(const std::string& cacheDir, const std::string& id) {
  const UniqueFd cache(::open(cacheDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cache.get() < 0) return -1;
  const UniqueFd morgue(::openat(cache.get(), kMorgueFolder,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (morgue.get() < 0) return -1;
  const std::string n = morgueFolderOf(id).substr(sizeof kMorgueFolder);
  return ::openat(morgue.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The body file of `id`, opened read-only into *out when it is a regular
// file; *st receives its status.
Status openBodyFile(const std::string& cacheDir, const std::string& id, int* out,
                    struct stat* st) {
  *out = -1;
  const std::string path = bodyPathOf(cacheDir, id);
  const UniqueFd folder(openMorgueFolder(cacheDir, id));
  if (folder.get() < 0) return Status::fromErrno(errno, path);
  UniqueFd fd(::openat(folder.get(), (id + kBodySuffix).c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Status::fromErrno(errno, path);
  if (::fstat(fd.get(), st) != 0) return Status::fromErrno(errno, path);
  if (!S_ISREG(st->st_mode)) return Status::denied(path + ": not a regular file");
  *out = fd.release();
  return Status::ok();
}

// The origin a folder of storage/default/ stands for: Firefox names the
// folder of "http://a.example:8080" "http+++a.example+8080".
std::string originOfFolderName(std::string name) {
  const std::size_t scheme = name.find("+++");
  if (scheme == std::string::npos) return name;
  name.replace(scheme, 3, "://");
  const std::size_t hostStart = scheme + 3;
  const std::size_t hostEnd = std::min(name.find('^', hostStart), name.size());
  const std::size_t plus = name.rfind('+', hostEnd);
  if (plus != std::string::npos && plus > hostStart && plus + 1 < hostEnd &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(plus + 1),
                  name.begin() + static_cast<std::ptrdiff_t>(hostEnd),
                  [](char c) { return c >= '0' && c <= '9'; }))
    name[plus] = ':';
  return name;
}

// The origin of the cache folder `dir`: its parent's name, when `dir` is
// the `cache` folder of an origin's folder.
std::string originOfCacheDir(const std::string& dir) {
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0 || dir.substr(slash + 1) != kCacheFolder)
    return {};
  const std::size_t parent = dir.rfind('/', slash - 1);
  return originOfFolderName(dir.substr(parent + 1, slash - parent - 1));
}


bool isText(sqlite3_stmt* s, int column) {
  const int type = sqlite3_column_type(s, column);
  return type == SQLITE_TEXT || type == SQLITE_BLOB;
}

// A cache's name as the script gave it: storage.key holds it as UTF-16LE.
std::optional<std::string> nameOfKey(std::string_view key) {
  if (key.size() % 2 != 0 || key.size() > kMaxCacheNameBytes) return std::nullopt;
  const ByteReader bytes(key);
  std::u16string units;
  units.reserve(key.size() / 2);
  for (std::size_t i = 0; i < key.size(); i += 2) units.push_back(bytes.u16(i).value_or(0));
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

// The names of the caches by their id, as a partition names them.
std::unordered_map<std::int64_t, std::string> cacheNames(sqlite3* db) {
  std::unordered_map<std::int64_t, std::string> names;
  SqliteStatement st(db, kCacheNames);
  while (st.s && sqlite3_step(st.s) == SQLITE_ROW) {
    if (!sqliteIsInteger(st.s, 0) || !sqliteIsInteger(st.s, 2)) continue;
    const std::int64_t ns = sqlite3_column_int64(st.s, 0);
    const std::int64_t id = sqlite3_column_int64(st.s, 2);
    // Appended piece by piece: GCC 12 at -O3 warns falsely of overlapping
    // copies on "literal" + string here.
    std::string name;
    if (ns == kChromeNamespace) {
      name = "chrome:";
    } else if (ns != kContentNamespace) {
      name = "namespace ";
      name += std::to_string(ns);
      name += ':';
    }
    if (const auto key = nameOfKey(sqliteBytes(st.s, 1))) {
      name += *key;
    } else {
      name += '#';
      name += std::to_string(id);
    }
    names.emplace(id, std::move(name));
  }
  return names;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The response header fields of every entry, in the order they were put;
// an entry whose fields outgrow any real head has none (nullopt).
std::unordered_map<std::int64_t, std::optional<Fields>> headerRows(sqlite3* db) {
  std::unordered_map<std::int64_t, std::optional<Fields>> fields;
  std::unordered_map<std::int64_t, std::size_t> bytes;
  SqliteStatement st(db, kHeaderColumns);
  while (st.s && sqlite3_step(st.s) == SQLITE_ROW) {
    if (!sqliteIsInteger(st.s, 0) || !isText(st.s, 1) || !isText(st.s, 2)) continue;
    const std::int64_t entry = sqlite3_column_int64(st.s, 0);
    const std::string_view name = sqliteBytes(st.s, 1), value = sqliteBytes(st.s, 2);
    std::optional<Fields>& kept = fields.try_emplace(entry, Fields()).first->second;
    std::size_t& used = bytes[entry];
    used += name.size() + value.size();
    if (used > kMaxHeadBytes) kept.reset();
    if (kept) kept->emplace_back(std::string(name), std::string(value));
  }
  return fields;
}

// An entry's URL as the page asked for it.
std::string urlOf(std::string_view noQuery, std::string_view query, std::string_view fragment) {
  std::string url = std::string(noQuery) + std::string(query);
  if (!fragment.empty()) url += (fragment.front() == '#' ? "" : "#") + std::string(fragment);
  return url;
}


}  // namespace

FirefoxDomCacheContainer::FirefoxDomCacheContainer(std::string folder, bool storage)
    : folder_(std::move(folder)), storage_(storage) {}

FirefoxDomCacheContainer::~FirefoxDomCacheContainer() = default;

std::unique_ptr<FirefoxDomCacheContainer> FirefoxDomCacheContainer::open(
    const std::string& folderArg) {
  const std::string folder = withoutTrailingSlashes(folderArg);
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  if (isFile(folder + "/" + kDatabaseFile))
    return std::unique_ptr<FirefoxDomCacheContainer>(new FirefoxDomCacheContainer(folder, false));
  if (!isDir(folder + "/" + kDefaultFolder)) return nullptr;
  std::unique_ptr<FirefoxDomCacheContainer> storage(new FirefoxDomCacheContainer(folder, true));
  if (storage->cacheDirs().empty()) return nullptr;
  return storage;
}

std::vector<std::string> FirefoxDomCacheContainer::cacheDirs() const {
  std::vector<std::string> dirs;
  if (!storage_) {
    if (isFile(folder_ + "/" + kDatabaseFile)) dirs.push_back(folder_);
    return dirs;
  }
  const std::string origins = folder_ + "/" + kDefaultFolder;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(origins.c_str()));
  if (!dir) return dirs;
  for (std::size_t seen = 0; seen < kMaxOrigins; ++seen) {
    const dirent* d = ::readdir(dir.get());
    if (!d) break;
    const std::string name = d->d_name;
    if (name == "." || name == ".." || (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN)) continue;
    const std::string cache = origins + "/" + name + "/" + kCacheFolder;
    if (isDir(origins + "/" + name) && isDir(cache) && isFile(cache + "/" + kDatabaseFile))
      dirs.push_back(cache);
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

std::string FirefoxDomCacheContainer::cacheDirOf(const std::string& dbPath) const {
  const std::string suffix = std::string("/") + kDatabaseFile;
  if (!dbPath.ends_with(suffix)) return {};
  const std::string dir = dbPath.substr(0, dbPath.size() - suffix.size());
  if (!storage_) return dir == folder_ ? dir : std::string();
  // <folder>/default/<origin>/cache, the origin one plain name.
  const std::string prefix = folder_ + "/" + kDefaultFolder + "/";
  const std::string tail = std::string("/") + kCacheFolder;
  if (!dir.starts_with(prefix) || !dir.ends_with(tail)) return {};
  const std::string origin =
      dir.substr(prefix.size(), dir.size() - prefix.size() - tail.size());
  if (origin.empty() || origin == "." || origin == ".." ||
      origin.find('/') != std::string::npos)
    return {};
  return dir;
}

void FirefoxDomCacheContainer::sizeBody(const Cache& cache, Row& row) const {
  if (row.bodyId.empty()) {
    row.bodyFile.reset();
    row.bodySize = 0;
  } else {
    int raw = -1;
    struct stat st {};
    const Status opened = openBodyFile(cache.dir, row.bodyId, &raw, &st);
    const UniqueFd fd(raw);
    if (!opened.isOk()) {
      row.bodyFile.reset();
      row.bodySize.reset();
    } else if (!row.bodyFile || *row.bodyFile != FileIdentity::of(st)) {
      row.bodyFile = FileIdentity::of(st);
      // Chromium's unit: microseconds since 1601, a tenth of FILETIME's.
      row.storedMicros =
          static_cast<std::int64_t>(fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) / 10);
      row.sniffed.reset();
      row.bodySize.reset();
      // The size Firefox recorded tells a cut or replaced file.
      const auto size = static_cast<std::uint64_t>(st.st_size);
      std::uint64_t length = 0;
      const FramedReadAt readAt = [raw](std::uint64_t offset, void* buf, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
          const ssize_t got = ::pread(raw, static_cast<char*>(buf) + done, n - done,
                                      static_cast<off_t>(offset + done));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) return false;
          done += static_cast<std::size_t>(got);
        }
        return true;
      };
      if ((!row.bodyDiskSize || static_cast<std::uint64_t>(*row.bodyDiskSize) == size) &&
          snappyFramedLength(readAt, size, &length).isOk())
        row.bodySize = length;
    }
  }
  StoredBody stored;
  stored.size = row.bodySize;
  row.noCopy = judgeResponse(headOfDecodedBody(row.head), stored).noCopy;
}

void FirefoxDomCacheContainer::readRows(Cache& cache) {
  // What the body files showed before stands while they keep their
  // identities: a file is sized once.
  std::unordered_map<std::string, Row> sized;
  for (Row& row : cache.rows)
    if (!row.bodyId.empty()) sized.emplace(row.bodyId, std::move(row));
  cache.rows.clear();
  cache.byId.clear();

  sqlite3* db = cache.snapshot->db();
  // One read transaction, so names, entries and headers agree.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  cache.version = cache.snapshot->dataVersion().value_or(-1);
  const auto names = cacheNames(db);
  const auto fields = headerRows(db);
  SqliteStatement full(db, kEntryColumns);
  std::optional<SqliteStatement> old;
  if (!full.s) old.emplace(db, kOldEntryColumns);
  sqlite3_stmt* st = full.s ? full.s : old->s;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    if (!sqliteIsInteger(st, 0) || !sqliteIsInteger(st, 1) || !isText(st, 2) || !isText(st, 3) ||
        !sqliteIsInteger(st, 5) || !sqliteIsInteger(st, 6))
      continue;
    const auto name = names.find(sqlite3_column_int64(st, 1));
    // A cache the page deleted keeps its rows only until Firefox cleans up.
    if (name == names.end()) continue;
    Row row;
    row.id = sqlite3_column_int64(st, 0);
    row.url = urlOf(sqliteBytes(st, 2), sqliteBytes(st, 3), sqliteBytes(st, 4));
    if (row.url.empty() || row.url.size() > kMaxUrlBytes) continue;
    const int bodyType = sqlite3_column_type(st, 8);
    if (bodyType != SQLITE_NULL) {
      row.bodyId = std::string(sqliteBytes(st, 8));
      if (!isBodyId(row.bodyId)) continue;
    }
    if (sqliteIsInteger(st, 9)) row.bodyDiskSize = sqlite3_column_int64(st, 9);
    const auto head = fields.find(row.id);
    if (head != fields.end() && !head->second) continue;
    row.head = headFromParts(sqlite3_column_int64(st, 6), sqliteBytes(st, 7),
                             head != fields.end() ? *head->second : Fields());
    row.partition = cache.origin.empty() ? name->second : cache.origin + " " + name->second;
    if (const auto known = sized.find(row.bodyId); known != sized.end()) {
      row.bodyFile = known->second.bodyFile;
      row.bodySize = known->second.bodySize;
      row.storedMicros = known->second.storedMicros;
      row.sniffed = known->second.sniffed;
      row.noCopy = known->second.noCopy;
    }
    if (row.bodyId.empty()) sizeBody(cache, row);  // judged without a file
    cache.byId.emplace(row.id, cache.rows.size());
    cache.rows.push_back(std::move(row));
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

FirefoxDomCacheContainer::Cache* FirefoxDomCacheContainer::current(const std::string& dir,
                                                                  Status* why) {
  const auto it = open_.find(dir);
  if (it != open_.end() && it->second.snapshot->filesUnchanged()) {
    Cache& cache = it->second;
    const auto version = cache.snapshot->dataVersion();
    if (!version || *version != cache.version) readRows(cache);
    return &cache;
  }
  Cache cache;
  if (it != open_.end()) {
    cache = std::move(it->second);
    open_.erase(it);
  }
  cache.dir = dir;
  cache.origin = originOfCacheDir(dir);
  cache.snapshot.reset();
  const Status opened =
      SqliteSnapshot::open(dir + "/" + kDatabaseFile, kBusyTimeoutMs, &cache.snapshot);
  if (!opened.isOk()) {
    if (why) *why = opened;
    return nullptr;
  }
  readRows(cache);
  return &open_.emplace(dir, std::move(cache)).first->second;
}

bool FirefoxDomCacheContainer::unchangedSinceEnumerate() {
  const std::lock_guard lock(mutex_);
  if (!enumerated_ || cacheDirs() != *enumerated_) return false;
  for (const std::string& dir : *enumerated_) {
    const auto it = open_.find(dir);
    if (it == open_.end()) return false;
    const auto version = it->second.snapshot->dataVersion();
    if (!version || *version != it->second.version) return false;
  }
  return true;
}

void FirefoxDomCacheContainer::enumerateInto(const EntrySink& add) {
  const std::lock_guard lock(mutex_);
  enumerated_ = cacheDirs();
  std::erase_if(open_, [this](const auto& kept) {
    return std::find(enumerated_->begin(), enumerated_->end(), kept.first) == enumerated_->end();
  });
  LocalCopyNamer namer;
  for (const std::string& dir : *enumerated_) {
    Cache* cache = current(dir);
    if (!cache) continue;
    for (Row& row : cache->rows) {
      sizeBody(*cache, row);
      ContainerEntry e;
      e.url = row.url;
      e.partition = row.partition;
      e.entryType = kNormalCacheEntry;
      e.size = row.bodySize.value_or(0);
      chromium_details::describeResponse(row.head, row.storedMicros, &e);
      e.key = static_cast<std::uint64_t>(row.id);
      e.keyPath = dir + "/" + kDatabaseFile;
      e.noCopy = row.noCopy;
      if (row.noCopy == NoCopy::kNone) {
        const LocalName local = namer.nameFor(
            row.url, row.head.value("Content-Type"),
            [&]() -> std::unique_ptr<BodyStream> {
              std::unique_ptr<BodyStream> body;
              return bodyOf(*cache, row, &body).isOk() ? std::move(body) : nullptr;
            },
            &row.sniffed);
        if (!local.name.empty()) {
          e.localPath = folder_ + "/" + local.name;
          e.fileExtension = local.suffix;
        }
      }
      add(std::move(e));
    }
  }
}

Status FirefoxDomCacheContainer::check(const ContainerEntry& entry, Cache** cache,
                                       const Row** row) {
  const std::string dir = cacheDirOf(entry.keyPath);
  if (dir.empty() || entry.key > static_cast<std::uint64_t>(INT64_MAX))
    return Status::invalid(entry.keyPath + ": not an entry of " + folder_);
  if (entry.localPath.empty()) return entryGone(entry);
  Status why = entryGone(entry);
  *cache = current(dir, &why);
  if (!*cache) return why;
  const auto it = (*cache)->byId.find(static_cast<std::int64_t>(entry.key));
  if (it == (*cache)->byId.end()) return entryGone(entry);
  *row = &(*cache)->rows[it->second];
  if ((*row)->url != entry.url || (*row)->partition != entry.partition ||
      (*row)->noCopy != NoCopy::kNone || (*row)->bodySize != entry.size)
    return entryGone(entry);
  return Status::ok();
}

Status FirefoxDomCacheContainer::retrieve(const ContainerEntry& entry) {
  const std::lock_guard lock(mutex_);
  Cache* cache = nullptr;
  const Row* row = nullptr;
  return check(entry, &cache, &row);
}

Status FirefoxDomCacheContainer::openBody(const ContainerEntry& entry,
                                          std::unique_ptr<BodyStream>* body) {
  const std::lock_guard lock(mutex_);
  body->reset();
  Cache* cache = nullptr;
  const Row* row = nullptr;
  const Status checked = check(entry, &cache, &row);
  if (!checked.isOk()) return checked;
  return bodyOf(*cache, *row, body);
}

Status FirefoxDomCacheContainer::bodyOf(const Cache& cache, const Row& row,
                                        std::unique_ptr<BodyStream>* body) {
  body->reset();
  if (row.bodyId.empty()) {
    *body = emptyBody();
    return Status::ok();
  }
  const std::string path = bodyPathOf(cache.dir, row.bodyId);
  int raw = -1;
  struct stat st {};
  const Status opened = openBodyFile(cache.dir, row.bodyId, &raw, &st);
  UniqueFd fd(raw);
  if (!opened.isOk()) return opened;
  if (!row.bodyFile || FileIdentity::of(st) != *row.bodyFile)
    return Status::notFound(path + ": changed since it was read");
  *body = std::make_unique<SnappyFramedBodyStream>(FileBodyStream::adopt(
      fd.release(), path, 0, static_cast<std::uint64_t>(st.st_size)));
  return Status::ok();
}

namespace {

// Lowers the origin's padding total kept in `cacheDir`/.padding by
// `padding`, written beside it and renamed over it. A missing or unsound
// file, or a new total already being written, is left alone.
void lowerPadding(const std::string& cacheDir, std::int64_t padding) {
  const std::string path = cacheDir + "/" + kPaddingFile;
  const std::string temp = cacheDir + "/" + kPaddingTempFile;
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  unsigned char bytes[kPaddingFileSize];
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(sizeof bytes) ||
      ::pread(in.get(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return;
  const ByteReader reader(bytes, sizeof bytes);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizeof bytes; ++i) total = total << 8 | reader.u8(i).value_or(0);
  const auto lower = static_cast<std::uint64_t>(padding);
  total = total > lower ? total - lower : 0;
  for (std::size_t i = sizeof bytes; i-- > 0; total >>= 8)
    bytes[i] = static_cast<unsigned char>(total & 0xff);
  const UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      st.st_mode & 0777));
  if (out.get() < 0) return;
  const bool written =
      ::write(out.get(), bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
      ::fsync(out.get()) == 0;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

void removeBodyFile(const std::string& cacheDir, std::string_view id) {
  if (!isBodyId(id)) return;
  const std::string name(id);
  const UniqueFd folder(openMorgueFolder(cacheDir, name));
  if (folder.get() >= 0) ::unlinkat(folder.get(), (name + kBodySuffix).c_str(), 0);
}

}  // namespace

Status FirefoxDomCacheContainer::remove(const ContainerEntry& entry) {
  const std::lock_guard lock(mutex_);
  const std::string dir = cacheDirOf(entry.keyPath);
  if (dir.empty() || entry.key > static_cast<std::uint64_t>(INT64_MAX))
    return Status::invalid(entry.keyPath + ": not an entry of " + folder_);
  const std::string dbPath = dir + "/" + kDatabaseFile;
  // A -wal means Firefox has the database open, or left it unclean: what
  // it holds is Firefox's to settle.
  struct stat st {};
  if (::lstat((dbPath + kWalSuffix).c_str(), &st) == 0)
    return Status::busy(dbPath + ": Firefox has this cache open (close Firefox to delete)");
  const auto id = static_cast<std::int64_t>(entry.key);
  // The row as read must still be the entry enumerated; its body id, a
  // UUID of its own, tells it from any row that took its id since.
  Status why = entryGone(entry);
  Cache* cache = current(dir, &why);
  if (!cache) return why;
  const auto known = cache->byId.find(id);
  if (known == cache->byId.end() || cache->rows[known->second].url != entry.url ||
      cache->rows[known->second].partition != entry.partition)
    return entryGone(entry);
  const std::string expectedBody = cache->rows[known->second].bodyId;

  sqlite3* db = nullptr;
  bool wal = false;
  const Status opened = openSqliteForWriting(dbPath, kBusyTimeoutMs, &db, &wal);
  if (!opened.isOk()) return opened;
  auto run = [&](const char* sql, std::int64_t value) -> int {
    SqliteStatement s(db, sql);
    if (!s.s) return sqlite3_errcode(db);
    sqlite3_bind_int64(s.s, 1, value);
    const int r = sqlite3_step(s.s);
    return r == SQLITE_DONE || r == SQLITE_ROW ? SQLITE_OK : r;
  };
  Status result;
  std::string bodyId, requestBodyId;
  std::int64_t padding = 0;
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    // The row must still be the entry enumerated.
    SqliteStatement s(db,
                      "SELECT response_body_id, request_body_id, response_security_info_id, "
                      "response_padding_size FROM entries WHERE id = ?1");
    rc = s.s ? SQLITE_OK : sqlite3_errcode(db);
    if (s.s) {
      sqlite3_bind_int64(s.s, 1, id);
      const int step = sqlite3_step(s.s);
      if (step == SQLITE_ROW) {
        bodyId = std::string(sqliteBytes(s.s, 0));
        requestBodyId = std::string(sqliteBytes(s.s, 1));
        if (bodyId != expectedBody) result = entryGone(entry);
        if (sqliteIsInteger(s.s, 3)) padding = std::max<std::int64_t>(sqlite3_column_int64(s.s, 3), 0);
        // The answer's security info is shared by count.
        if (sqliteIsInteger(s.s, 2) && result.isOk()) {
          const std::int64_t info = sqlite3_column_int64(s.s, 2);
          rc = run("UPDATE security_info SET refcount = refcount - 1 WHERE id = ?1", info);
          if (rc == SQLITE_OK)
            rc = run("DELETE FROM security_info WHERE id = ?1 AND refcount <= 0", info);
        }
      } else if (step == SQLITE_DONE) {
        result = entryGone(entry);
      } else {
        rc = step;
      }
    }
  }
  for (const char* sql : {"DELETE FROM response_headers WHERE entry_id = ?1",
                          "DELETE FROM request_headers WHERE entry_id = ?1",
                          "DELETE FROM response_url_list WHERE entry_id = ?1",
                          "DELETE FROM entries WHERE id = ?1"})
    if (rc == SQLITE_OK && result.isOk()) rc = run(sql, id);
  if (rc == SQLITE_OK && result.isOk())
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK || !result.isOk()) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) result = sqliteStatus(rc, dbPath);
  }
  // Closing the last connection folds the -wal back and removes it and
  // the -shm, as Firefox leaves the folder when it closes.
  sqlite3_close_v2(db);
  // Our own write changed the files: the snapshot goes with it.
  open_.erase(dir);
  if (!result.isOk()) return result;
  removeBodyFile(dir, bodyId);
  removeBodyFile(dir, requestBodyId);
  if (padding > 0) lowerPadding(dir, padding);
  return Status::ok();
}

}  // namespace tessarine::browsercache
