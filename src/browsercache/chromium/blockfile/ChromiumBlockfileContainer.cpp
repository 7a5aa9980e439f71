#include "browsercache/chromium/blockfile/ChromiumBlockfileContainer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browsercache/body/CheckedBody.h"
#include "browsercache/body/ContentDecoder.h"
#include "browsercache/body/FileBodyStream.h"
#include "browsercache/http/LocalCopyNamer.h"
#include "browsercache/io/FileIdentity.h"
#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/body/SparseRangeAssembler.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileAddress.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileEntry.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileFormat.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileIndex.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileRankings.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileSparseRanges.h"
#include "browsercache/chromium/blockfile/ChromiumBlockfileStore.h"
#include "browsercache/chromium/common/ChromiumCacheKey.h"
#include "browsercache/chromium/common/ChromiumEntryDetails.h"
#include "browsercache/chromium/common/ChromiumResponseInfo.h"
#include "browsercache/io/ProcessFileUse.h"

namespace tessarine::browsercache {
namespace {

using namespace chromium_blockfile;

// More records than this are not walked: the 256-byte block files of one
// cache cannot hold more (256 files x 65 536 blocks).
constexpr std::size_t kMaxRecords = 256u << 16;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Calls `visit` on every record reachable from buckets [first, last) of
// the hash table, bucket by bucket, until it returns false. A chain ends at an empty or unreadable address, at a record that
// does not hash to its bucket, and at any record already seen (chains that
// loop or run into another chain).
template <typename Visit>
void walk(const ChromiumBlockfileIndex& index, ChromiumBlockfileStore& store,
          std::size_t first, std::size_t last, Visit visit) {
  std::set<std::uint32_t> seen;
  const std::uint32_t mask = index.tableLength - 1;
  last = std::min(last, index.buckets.size());
  for (std::size_t bucket = first; bucket < last; ++bucket) {
    std::uint32_t address = index.buckets[bucket];
    while ((address & kAddressInitialized) && seen.size() < kMaxRecords) {
      auto record = ChromiumBlockfileEntry::read(store, address);
      // A record of another bucket is left for that bucket's own walk.
      if (!record || (record->hash & mask) != bucket ||
          !seen.insert(address).second)
        break;
      address = record->next;
      if (!visit(*record)) return;
    }
  }
}

// What an entry record's streams say and where its body is.
struct Resolved {
  std::string url;
  std::optional<ChromiumResponseInfo> info;
  std::optional<ChromiumBlockfileRankings> rankings;
  bool reliable = false;  // closed cleanly, rankings node points back
  std::uint64_t bodySize = 0;  // stream 1's, or a sparse body's total
  std::optional<ChromiumBlockfileStore::Span> body;  // stream 1, all there
  // A sparse parent's ranges when they cover the total its headers give.
  std::optional<SparseRangeAssembler> sparse;
  ResponseVerdict verdict;  // whether the body is a local copy
};

// The live record stored under `key`, looked up through its bucket.
std::optional<ChromiumBlockfileEntry> findByKey(
    const ChromiumBlockfileIndex& index, ChromiumBlockfileStore& store,
    const std::string& key) {
  const std::size_t bucket =
      chromium_key::superFastHash(key) & (index.tableLength - 1);
  std::optional<ChromiumBlockfileEntry> found;
  walk(index, store, bucket, bucket + 1,
       [&](const ChromiumBlockfileEntry& record) {
         if (record.key != key || record.state != kEntryStateNormal) return true;
         found = record;
         return false;
       });
  return found;
}

// The response policy's verdict on a resolved record; a sparse parent's
// ranges are read only when the answer could be whole, and kept in r.
ResponseVerdict judge(const ChromiumBlockfileIndex& index, ChromiumBlockfileStore& store,
                      const ChromiumBlockfileEntry& record, Resolved* r) {
  if (!r->info) return ResponseVerdict{NoCopy::kNoAnswer, 0};
  StoredBody stored;
  stored.truncated = r->info->truncated || !r->reliable;
  if (record.flags & kEntryFlagSparseParent) {
    if (r->bodySize != 0 || record.streamSizes[kBodyStream] != 0)
      return ResponseVerdict{NoCopy::kPartial, 0};
    stored.rangesCover = [&](std::uint64_t total) {
      const auto ranges = ChromiumBlockfileSparseRanges::read(
          store, record, [&](const std::string& key) { return findByKey(index, store, key); });
      if (!ranges) return false;
      SparseRangeAssembler pieces;
      ranges->addTo(&pieces);
      if (!pieces.covers(total)) return false;
      r->sparse = std::move(pieces);
      return true;
    };
  } else if (r->body) {
    stored.size = r->bodySize;
  }
  const ResponseVerdict v = judgeResponse(r->info->headers, stored);
  if (!v.hasCopy()) r->sparse.reset();
  else if (r->sparse) r->bodySize = v.length;
  return v;
}

// Reads what `record` points at. nullopt for records that are not entries
// of their own: not in the normal state, sparse children, unreadable key
// or a key that holds no URL.
std::optional<Resolved> resolve(const ChromiumBlockfileIndex& index,
                                ChromiumBlockfileStore& store,
                                const ChromiumBlockfileEntry& record) {
  if (record.state != kEntryStateNormal ||
      (record.flags & kEntryFlagSparseChild) || !record.key)
    return std::nullopt;
  Resolved r;
  r.url = chromium_key::urlFromKey(*record.key);
  if (r.url.empty()) return std::nullopt;

  r.rankings = ChromiumBlockfileRankings::read(store, record.rankings);
  r.reliable = r.rankings && r.rankings->contents == record.address &&
               (r.rankings->dirty == 0 || r.rankings->dirty == index.sessionId);

  const std::int32_t size0 = record.streamSizes[kResponseInfoStream];
  const auto at0 = ChromiumBlockfileAddress::decode(
      record.streamAddresses[kResponseInfoStream]);
  if (size0 > 0 && at0)
    if (const auto stream0 =
            store.read(*at0, static_cast<std::uint64_t>(size0)))
      r.info = ChromiumResponseInfo::parse(*stream0);

  const std::int32_t size1 = record.streamSizes[kBodyStream];
  if (size1 >= 0) r.bodySize = static_cast<std::uint64_t>(size1);
  if (size1 == 0) {
    r.body = ChromiumBlockfileStore::Span{};
  } else if (const auto at1 = ChromiumBlockfileAddress::decode(
                 record.streamAddresses[kBodyStream]);
             size1 > 0 && at1 && at1->type() != kTypeRankings) {
    r.body = store.locate(*at1, r.bodySize);
  }
  r.verdict = judge(index, store, record, &r);
  return r;
}

// The decoded body of a resolved entry that has a whole one. A body in a
// block file is read through the store's descriptor: the store must live
// while the body is read.
Status decodedBody(const Resolved& r, std::unique_ptr<BodyStream>* body) {
  std::unique_ptr<BodyStream> raw;
  Status opened;
  if (r.sparse) {
    opened = r.sparse->open(r.bodySize, &raw);
  } else if (r.body->length == 0) {
    raw = emptyBody();
  } else if (r.body->fd >= 0) {
    // The block file the store holds open, not opened again.
    const int fd = ::fcntl(r.body->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Status::fromErrno(errno, r.body->path);
    raw = FileBodyStream::adopt(fd, r.body->path, r.body->offset, r.body->length);
  } else {
    opened = FileBodyStream::openRange(r.body->path, r.body->offset,
                                       static_cast<std::int64_t>(r.body->length), &raw);
  }
  if (!opened.isOk()) return opened;
  return checkedAndDecoded(std::move(raw), std::nullopt,
                           r.info->headers.value("Content-Encoding"), body);
}

}  // namespace

// The index read and the block files open, while the index keeps its
// identity, and the entry checked last.
struct ChromiumBlockfileContainer::Session {
  struct Checked {
    std::uint32_t address = 0;
    std::string key;
    Resolved r;
  };
  FileIdentity indexFile;
  ChromiumBlockfileIndex index;
  std::shared_ptr<ChromiumBlockfileStore> store;
  std::optional<Checked> checked;
};

namespace {

// A body read through the store's descriptors, keeping the store open.
class StoreBody : public BodyStream {
 public:
  StoreBody(std::unique_ptr<BodyStream> inner, std::shared_ptr<ChromiumBlockfileStore> store)
      : inner_(std::move(inner)), store_(std::move(store)) {}
  std::int64_t read(char* buf, std::size_t n) override { return inner_->read(buf, n); }
  std::string error() const override { return inner_->error(); }
  CopyResult copyTo(int out, std::span<char> buffer,
                    const std::function<void()>& between) override {
    return inner_->copyTo(out, buffer, between);
  }

 private:
  std::unique_ptr<BodyStream> inner_;
  std::shared_ptr<ChromiumBlockfileStore> store_;
};

// Whether `s` still holds `entry` with a whole body; s->checked is then its
// resolved record.
Status checkIn(ChromiumBlockfileContainer::Session* s, const ContainerEntry& entry,
               const std::function<std::optional<ChromiumBlockfileEntry>(Status*)>& reread) {
  // Retrieving and then opening the same entry reads its record once.
  if (s->checked && s->checked->address == entry.key && s->checked->key == entry.keyPath &&
      s->checked->r.url == entry.url)
    return Status::ok();
  s->checked.reset();
  Status status;
  const auto record = reread(&status);
  if (!record) return status;
  auto r = resolve(s->index, *s->store, *record);
  if (!r || r->url != entry.url || r->bodySize != entry.size || !r->verdict.hasCopy())
    return entryGone(entry);
  s->checked.emplace(
      ChromiumBlockfileContainer::Session::Checked{record->address, entry.keyPath, std::move(*r)});
  return Status::ok();
}

}  // namespace

ChromiumBlockfileContainer::ChromiumBlockfileContainer(std::string folder)
    : folder_(std::move(folder)) {}

ChromiumBlockfileContainer::~ChromiumBlockfileContainer() = default;

std::unique_ptr<ChromiumBlockfileContainer> ChromiumBlockfileContainer::open(
    const std::string& folder) {
  const std::string cacheDir = chromium_details::cacheFolderOf(folder);
  if (cacheDir.empty()) return nullptr;
  if (!ChromiumBlockfileIndex::hasMagic(cacheDir + "/" + kIndexFileName) ||
      !ChromiumBlockfileIndex::read(cacheDir + "/" + kIndexFileName))
    return nullptr;
  return std::unique_ptr<ChromiumBlockfileContainer>(
      new ChromiumBlockfileContainer(cacheDir));
}

std::string ChromiumBlockfileContainer::pathOf(const std::string& name) const {
  return folder_ + "/" + name;
}

ChromiumBlockfileContainer::Session* ChromiumBlockfileContainer::session() {
  // The index says where every record is; while it keeps its identity the
  // table read before and the block files open stand.
  const std::string path = pathOf(kIndexFileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    session_.reset();
    return nullptr;
  }
  if (session_ && session_->indexFile == FileIdentity::of(st)) return session_.get();
  session_.reset();
  auto table = ChromiumBlockfileIndex::read(path);
  if (!table) return nullptr;
  // Identity as it was before the read: a change during it shows next time.
  session_.reset(new Session{FileIdentity::of(st), std::move(*table),
                             std::make_shared<ChromiumBlockfileStore>(folder_), {}});
  return session_.get();
}

void ChromiumBlockfileContainer::enumerateInto(const EntrySink& add) {
  const std::lock_guard lock(mutex_);
  Session* s = session();
  if (!s) return;
  const ChromiumBlockfileIndex* index = &s->index;
  ChromiumBlockfileStore& store = *s->store;
  const ChromiumBlockfileStore::KeepingPieces keeping(store);
  LocalCopyNamer namer;
  walk(*index, store, 0, index->buckets.size(),
       [&](const ChromiumBlockfileEntry& record) {
    const auto r = resolve(*index, store, record);
    if (!r) return true;
    ContainerEntry e;
    e.url = r->url;
    e.partition = chromium_key::partitionOfKey(*record.key);
    e.entryType = kNormalCacheEntry;
    e.size = r->bodySize;
    e.key = record.address;
    e.keyPath = *record.key;
    e.lastSync = chromium_details::filetimeOf(record.creationTime);
    if (r->info)
      chromium_details::describeResponse(r->info->headers,
                                         r->info->responseTime, &e);
    // The rankings node knows when the entry was last used.
    if (r->rankings)
      if (const std::uint64_t used = chromium_details::filetimeOf(r->rankings->lastUsed))
        e.lastAccess = used;
    if (!e.lastAccess) e.lastAccess = e.lastSync;

    e.noCopy = r->verdict.noCopy;
    if (r->verdict.hasCopy()) {
      std::optional<std::string> sniffed;
      const LocalName local = namer.nameFor(
          e.url, r->info->headers.value("Content-Type"),
          [&] {
            std::unique_ptr<BodyStream> body;
            decodedBody(*r, &body);
            return body;
          },
          &sniffed);
      if (!local.name.empty()) {
        e.localPath = pathOf(local.name);
        e.fileExtension = local.suffix;
      }
    }
    add(std::move(e));
    return true;
  });
}

std::optional<ChromiumBlockfileEntry> ChromiumBlockfileContainer::reread(
    const ChromiumBlockfileIndex& index, ChromiumBlockfileStore& store,
    const ContainerEntry& entry, Status* status) const {
  const std::uint32_t hash = chromium_key::superFastHash(entry.keyPath);
  const std::size_t bucket = hash & (index.tableLength - 1);
  std::optional<ChromiumBlockfileEntry> found;
  walk(index, store, bucket, bucket + 1,
       [&](const ChromiumBlockfileEntry& record) {
         if (record.address != entry.key) return true;
         found = record;
         return false;
       });
  // A sparse parent's size is its ranges' total, checked when resolved.
  if (!found || found->key != entry.keyPath ||
      (!(found->flags & kEntryFlagSparseParent) &&
       (found->streamSizes[kBodyStream] < 0 ||
        static_cast<std::uint64_t>(found->streamSizes[kBodyStream]) !=
            entry.size))) {
    *status = entryGone(entry);
    return std::nullopt;
  }
  return found;
}

Status ChromiumBlockfileContainer::check(const ContainerEntry& entry) {
  if (entry.localPath.empty()) return entryGone(entry);
  Session* s = session();
  if (!s) return Status::notFound(pathOf(kIndexFileName) + ": no cache index");
  return checkIn(s, entry, [&](Status* st) { return reread(s->index, *s->store, entry, st); });
}

Status ChromiumBlockfileContainer::retrieve(const ContainerEntry& entry) {
  const std::lock_guard lock(mutex_);
  return check(entry);
}

Status ChromiumBlockfileContainer::openBody(const ContainerEntry& entry,
                                            std::unique_ptr<BodyStream>* body) {
  const std::lock_guard lock(mutex_);
  body->reset();
  const Status checked = check(entry);
  if (!checked.isOk()) return checked;
  const Status opened = decodedBody(session_->checked->r, body);
  // The body may read through the store's descriptors: it outlives them.
  if (opened.isOk()) *body = std::make_unique<StoreBody>(std::move(*body), session_->store);
  return opened;
}

Status ChromiumBlockfileContainer::remove(const ContainerEntry& entry) {
  {
    const std::lock_guard lock(mutex_);
    Session* s = session();
    if (!s) return Status::notFound(pathOf(kIndexFileName) + ": no cache index");
    Status status;
    if (!reread(s->index, *s->store, entry, &status)) return status;
  }
  std::vector<std::string> files = {pathOf(kIndexFileName)};
  for (int n = 0; n <= kMaxBlockFileNumber; ++n) {
    const std::string path = pathOf(kBlockFilePrefix + std::to_string(n));
    if (!exists(path)) break;
    files.push_back(path);
  }
  for (const std::string& path : files) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string canonical = real ? real : path;
    std::free(real);
    if (ProcessFileUse::usedByOtherProcess(st.st_dev, st.st_ino,
                                                 canonical))
      return Status::busy(folder_ + ": in use by another program");
  }
  return Status::unsupported(folder_ + ": entries of a blockfile cache are not deleted");
}

}  // namespace tessarine::browsercache
