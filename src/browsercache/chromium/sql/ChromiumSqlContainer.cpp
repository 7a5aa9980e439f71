#include "browsercache/chromium/sql/ChromiumSqlContainer.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/body/CheckedBody.h"
#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/io/FileIdentity.h"
#include "browsercache/chromium/common/ChromiumCacheKey.h"
#include "browsercache/chromium/common/ChromiumEntryDetails.h"
#include "browsercache/chromium/sql/ChromiumSqlEntry.h"
#include "browsercache/chromium/sql/ChromiumSqlFormat.h"
#include "browsercache/chromium/sql/ChromiumSqlShard.h"

namespace tessarine::browsercache {
namespace {

namespace fs = std::filesystem;
using namespace chromium_details;
using namespace chromium_sql;

// Whether `folder/index` is a regular file starting with "SQLCache".
bool hasSqlIndex(const std::string& folder) {
  const std::string path = folder + "/" + kIndexFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                          O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char head[kIndexMagic.size()];
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::pread(fd, head, sizeof head, 0) ==
                      static_cast<ssize_t>(sizeof head);
  ::close(fd);
  return ok && std::string_view(head, sizeof head) == kIndexMagic;
}

// The N of "sqldbN", or -1 for any other name.
int shardNumber(std::string_view name) {
  if (name.substr(0, kShardPrefix.size()) != kShardPrefix) return -1;
  const std::string_view digits = name.substr(kShardPrefix.size());
  if (digits.empty() || digits.size() > kMaxShardDigits ||
      (digits.size() > 1 && digits[0] == '0'))
    return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::uint64_t sizeOf(const ChromiumSqlEntry& e) {
  return e.wholeLength ? *e.wholeLength : e.bodyEnd;
}

}  // namespace

ChromiumSqlContainer::ChromiumSqlContainer(std::string folder)
    : folder_(std::move(folder)) {}

std::unique_ptr<ChromiumSqlContainer> ChromiumSqlContainer::open(
    const std::string& folder) {
  const std::string cacheDir = cacheFolderOf(folder);
  if (cacheDir.empty()) return nullptr;
  if (!hasSqlIndex(cacheDir)) return nullptr;
  return std::unique_ptr<ChromiumSqlContainer>(
      new ChromiumSqlContainer(cacheDir));
}

std::vector<std::string> ChromiumSqlContainer::shardPaths() const {
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  for (; !ec && it != fs::directory_iterator() && found.size() < kMaxShards;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int n = shardNumber(name);
    std::error_code typeEc;
    if (n < 0 || it->symlink_status(typeEc).type() != fs::file_type::regular)
      continue;
    found.emplace_back(n, folder_ + "/" + name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [n, path] : found) paths.push_back(std::move(path));
  return paths;
}

bool ChromiumSqlContainer::isShard(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  return slash != std::string::npos && path.substr(0, slash) == folder_ &&
         shardNumber(std::string_view(path).substr(slash + 1)) >= 0;
}

Status ChromiumSqlContainer::shard(const std::string& path,
                                   std::shared_ptr<ChromiumSqlShard>* shard) {
  // SQLite sees every change a browser makes to a database it has open; a
  // shard that was replaced, or one read as immutable or as a copy whose
  // files changed, is opened anew. The path is not followed, as the shard
  // itself is opened.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    open_.erase(path);
    return Status::fromErrno(errno, path);
  }
  const FileIdentity now = FileIdentity::of(st);
  const auto it = open_.find(path);
  // In rollback-journal mode the shard is the only file read, and its
  // identity, compared here, is all filesUnchanged() would look at.
  if (it != open_.end() && it->second.file == now &&
      (it->second.shard->commitsWriteTheFile() || it->second.shard->filesUnchanged())) {
    *shard = it->second.shard;
    return Status::ok();
  }
  if (it != open_.end()) open_.erase(it);
  checked_.reset();
  const Status opened = ChromiumSqlShard::openForReading(path, shard);
  if (opened.isOk()) open_.emplace(path, OpenShard{now, *shard, -1, false, {}, {}});
  return opened;
}

const ChromiumSqlContainer::OpenShard* ChromiumSqlContainer::rowsOf(const std::string& path) {
  // Taken before the file's identity is compared, so a commit after the
  // comparison lands on a later timestamp tick.
  const timespec before = FileIdentity::clockNow();
  std::shared_ptr<ChromiumSqlShard> opened;
  if (!shard(path, &opened).isOk()) return nullptr;
  OpenShard& s = open_.at(path);
  const auto version = s.shard->dataVersion();
  if (version && *version == s.version) return &s;
  s.byResId.clear();
  s.rows = s.shard->entries(&s.version);
  s.settled = s.version >= 0 && s.shard->commitsWriteTheFile() && s.file.settledBefore(before);
  for (std::size_t i = 0; i < s.rows.size(); ++i) s.byResId.emplace(s.rows[i].resId, i);
  return &s;
}

bool ChromiumSqlContainer::unchangedSinceEnumerate() {
  const std::lock_guard lock(mutex_);
  if (!enumerated_ || shardPaths() != *enumerated_) return false;
  for (const std::string& path : *enumerated_) {
    const auto it = open_.find(path);
    struct stat st {};
    if (it == open_.end() || ::stat(path.c_str(), &st) != 0 ||
        FileIdentity::of(st) != it->second.file)
      return false;
    const auto version = it->second.shard->dataVersion();
    if (!version || *version != it->second.version) return false;
  }
  return true;
}

void ChromiumSqlContainer::enumerateInto(const EntrySink& add) {
  const std::lock_guard lock(mutex_);
  retrieved_ = false;
  LocalCopyNamer namer;
  enumerated_ = shardPaths();
  for (const std::string& path : *enumerated_) {
    const OpenShard* s = rowsOf(path);
    if (!s) continue;
    const std::shared_ptr<ChromiumSqlShard> shard = s->shard;
    for (const ChromiumSqlEntry& row : s->rows) {
      ContainerEntry e;
      e.url = row.url;
      e.partition = chromium_key::partitionOfKey(row.key);
      e.entryType = kNormalCacheEntry;
      e.size = sizeOf(row);
      describeResponse(row.info.headers, row.info.responseTime, &e);
      if (const std::uint64_t used = filetimeOf(row.lastUsed)) e.lastAccess = used;
      e.key = static_cast<std::uint64_t>(row.resId);
      e.keyPath = path;
      e.noCopy = row.noCopy;
      if (row.wholeLength) {
        std::optional<std::string> sniffed;
        const LocalName local = namer.nameFor(
            row.url, row.info.headers.value("Content-Type"),
            [&] {
              std::unique_ptr<BodyStream> body;
              bodyOf(shard, row, &body);
              return body;
            },
            &sniffed);
        if (!local.name.empty()) {
          e.localPath = folder_ + "/" + local.name;
          e.fileExtension = local.suffix;
        }
      }
      add(std::move(e));
    }
  }
}

Status ChromiumSqlContainer::check(const ContainerEntry& entry,
                                   std::shared_ptr<ChromiumSqlShard>* shard) {
  retrieved_ = false;
  if (!isShard(entry.keyPath) || entry.key > static_cast<std::uint64_t>(INT64_MAX))
    return Status::invalid(entry.keyPath + ": not an entry of " + folder_);
  if (entry.localPath.empty()) return entryGone(entry);
  const Status opened = this->shard(entry.keyPath, shard);
  if (!opened.isOk()) return opened;
  const auto resId = static_cast<std::int64_t>(entry.key);
  std::optional<ChromiumSqlEntry> row;
  // Rows read while the shard is unchanged still stand: nothing is read.
  // shard() has just found a settled shard's file as it was.
  OpenShard& s = open_.at(entry.keyPath);
  if (const auto version = s.settled ? std::optional(s.version) : s.shard->dataVersion();
      version && *version == s.version) {
    if (const auto it = s.byResId.find(resId); it != s.byResId.end()) row = s.rows[it->second];
  } else {
    row = (*shard)->entry(resId);
  }
  if (!row || !row->wholeLength || row->url != entry.url || sizeOf(*row) != entry.size)
    return entryGone(entry);
  checked_.emplace(Checked{entry.keyPath, std::move(*row)});
  return Status::ok();
}

Status ChromiumSqlContainer::retrieve(const ContainerEntry& entry) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<ChromiumSqlShard> shard;
  const Status checked = check(entry, &shard);
  retrieved_ = checked.isOk();
  return checked;
}

Status ChromiumSqlContainer::openBody(const ContainerEntry& entry,
                                      std::unique_ptr<BodyStream>* body) {
  const std::lock_guard lock(mutex_);
  body->reset();
  std::shared_ptr<ChromiumSqlShard> shard;
  // Retrieving and then opening the same entry checks its row once: the
  // shard must still be the same file, and the blob is read as it now is
  // (gone or resized, the read fails).
  const bool justRetrieved = std::exchange(retrieved_, false) && checked_ &&
                             checked_->path == entry.keyPath &&
                             static_cast<std::uint64_t>(checked_->row.resId) == entry.key &&
                             checked_->row.url == entry.url && sizeOf(checked_->row) == entry.size;
  if (justRetrieved && this->shard(entry.keyPath, &shard).isOk() && checked_)
    return bodyOf(shard, checked_->row, body);
  const Status checked = check(entry, &shard);
  if (!checked.isOk()) return checked;
  return bodyOf(shard, checked_->row, body);
}

Status ChromiumSqlContainer::bodyOf(const std::shared_ptr<ChromiumSqlShard>& shard,
                                    const ChromiumSqlEntry& entry,
                                    std::unique_ptr<BodyStream>* body) {
  if (!entry.wholeLength) return Status::notFound(entry.url + ": no whole body stored");
  const SparseRangeAssembler pieces =
      entry.pieces([&shard](const ChromiumSqlEntry::Blob& blob) {
        return [shard, blob](std::uint64_t skip, std::uint64_t length,
                             std::unique_ptr<BodyStream>* piece) {
          return ChromiumSqlShard::openBlob(shard, blob, skip, length, piece);
        };
      });
  std::unique_ptr<BodyStream> raw;
  const Status opened = pieces.open(*entry.wholeLength, &raw);
  if (!opened.isOk()) return opened;
  return checkedAndDecoded(std::move(raw), std::nullopt,
                           entry.info.headers.value("Content-Encoding"), body);
}

Status ChromiumSqlContainer::remove(const ContainerEntry& entry) {
  if (!isShard(entry.keyPath) || entry.key > static_cast<std::uint64_t>(INT64_MAX))
    return Status::invalid(entry.keyPath + ": not an entry of " + folder_);
  // The key the row must still hold: read it without writing anything.
  const std::lock_guard lock(mutex_);
  retrieved_ = false;
  std::shared_ptr<ChromiumSqlShard> shard;
  const Status opened = this->shard(entry.keyPath, &shard);
  if (!opened.isOk()) return opened;
  const auto row = shard->entry(static_cast<std::int64_t>(entry.key));
  if (!row || row->url != entry.url) return entryGone(entry);
  checked_.reset();
  const Status removed = ChromiumSqlShard::removeEntry(entry.keyPath, row->resId, row->key);
  // Our own write changed the file: the open reader goes with it.
  open_.erase(entry.keyPath);
  return removed;
}

}  // namespace tessarine::browsercache
