#include "platform/urlcache/WinInet.h"

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "browsercache/discovery/CacheHolder.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "platform/urlcache/UrlCacheView.h"

namespace tessarine {

using browsercache::Container;
using urlcache::UrlCacheView;

namespace {

thread_local DWORD lastError = 0;

// An entry of a snapshot, kept with the snapshot it belongs to.
struct HeldCopy {
  std::shared_ptr<UrlCacheView> view;
  std::optional<std::size_t> at;
};
// The entry this thread's walk enumerated last: retrieving its URL means
// that very entry, whichever other copies of the URL there are.
thread_local HeldCopy lastEnumerated;
// The entry this thread retrieved last: opening its local file needs no
// look-up by name.
thread_local HeldCopy lastRetrieved;
thread_local std::function<void()> waitHook;
thread_local bool insideWaitHook = false;

BOOL fail(DWORD code) {
  lastError = code;
  return 0;
}

// A call from inside the wait hook would reach the caches while another
// thread reads them for the call that is waiting: it is refused.
bool refusedWhileWaiting() {
  if (!insideWaitHook) return false;
  lastError = ERROR_BUSY;
  return true;
}

// Runs `work`; with a wait hook, on another thread while this one runs the
// hook every 20 ms until the work is done.
template <typename Work>
auto whileWaiting(Work work) -> decltype(work()) {
  if (!waitHook) return work();
  auto done = std::async(std::launch::async, std::move(work));
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    struct Inside {
      Inside() { insideWaitHook = true; }
      ~Inside() { insideWaitHook = false; }
    } inside;
    waitHook();
  }
  return done.get();
}

// Why a cache may not be cleared now: "" when nothing holds it. Asked for
// every entry of a clearing, so an answer stands for a moment: looking
// reads the locks and every process's open files.
std::string heldBy(const std::string& folder) {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static std::map<std::string, std::pair<Clock::time_point, std::string>> known;
  const auto now = Clock::now();
  {
    const std::lock_guard lock(mutex);
    const auto it = known.find(folder);
    if (it != known.end() && now - it->second.first < std::chrono::seconds(2)) return it->second.second;
  }
  const browsercache::CacheHolder holder = browsercache::cacheHolder(folder, urlcache::userPlaces());
  std::string why = holder ? holder.reason() : std::string();
  const std::lock_guard lock(mutex);
  known[folder] = {now, why};
  return why;
}

// The containers being served, the latest snapshot and the locks.
class UrlCacheService {
 public:
  static UrlCacheService& instance() {
    static UrlCacheService service;
    return service;
  }

  // A fresh snapshot of every container; also kept for lookups by URL.
  std::shared_ptr<UrlCacheView> refresh() {
    return whileWaiting([this] { return refreshNow(); });
  }

  // The served caches with their entries in the snapshot `view`.
  std::vector<browsercache::CacheSource> sources(const UrlCacheView& view) {
    std::lock_guard lock(mutex_);
    std::vector<browsercache::CacheSource> out;
    std::unordered_map<const Container*, std::size_t> place;
    for (const std::shared_ptr<Container>& c : containers_) {
      if (!c) continue;
      place.emplace(c.get(), out.size());
      out.push_back(browsercache::describeCacheFolder(c->folder(), c->storeName()));
      out.back().heldBy = browsercache::writablePlace(c->folder()).isOk()
                              ? heldBy(c->folder())
                              : std::string("on a disk mounted read-only");
    }
    // The snapshot's entries come container by container.
    std::size_t at = 0;
    for (const std::size_t count : view.entriesPerContainer()) {
      const auto it = count ? place.find(view.container(at).get()) : place.end();
      for (std::size_t end = at + count; at < end; ++at) {
        if (it == place.end()) continue;
        browsercache::CacheSource& source = out[it->second];
        ++source.entries;
        if ((view.entry(at).entryType() & COOKIE_CACHE_ENTRY) == 0) ++source.deletable;
      }
    }
    return out;
  }

 private:
  std::shared_ptr<UrlCacheView> refreshNow() {
    const unsigned generation = urlcache::configGeneration();
    const std::vector<std::string> folders = urlcache::cacheFolders();
    std::lock_guard lock(mutex_);
    generation_ = generation;
    if (folders != folders_) {
      folders_ = folders;
      containers_.clear();
      containers_.resize(folders_.size());
    }
    bool same = latest_ && !latest_->forgotAny() && latestFolders_ == folders_;
    for (std::size_t i = 0; i < folders_.size(); ++i)
      if (!containers_[i]) {
        containers_[i] = std::shared_ptr<Container>(browsercache::openContainer(folders_[i]));
        if (containers_[i]) same = false;
      }
    // Every container as it was enumerated for the latest snapshot: that
    // snapshot stands (a run's count and walk read the caches once).
    for (std::size_t i = 0; i < containers_.size() && same; ++i)
      same = !containers_[i] || containers_[i]->unchangedSinceEnumerate();
    if (same) return latest_;
    // Let the old snapshot go first, so two are never held at once unless
    // someone still walks the old one.
    latest_.reset();
    latest_ = UrlCacheView::build(containers_);
    latestFolders_ = folders_;
    return latest_;
  }

 public:

  // The latest snapshot, or a fresh one when there is none yet.
  // A snapshot of other folders than those served now does not count.
  std::shared_ptr<UrlCacheView> latest() {
    {
      std::lock_guard lock(mutex_);
      if (latest_ && generation_ == urlcache::configGeneration()) return latest_;
    }
    return refresh();
  }

  // Drops a deleted URL from the lookups of `view` (enumerations keep it).
  void forget(const std::shared_ptr<UrlCacheView>& view, const std::string& url) {
    std::lock_guard lock(mutex_);
    view->forget(url);
  }

  void lock(const std::string& url) {
    std::lock_guard lock(mutex_);
    ++locks_[url];
  }

  bool unlock(const std::string& url) {
    std::lock_guard lock(mutex_);
    const auto it = locks_.find(url);
    if (it == locks_.end()) return false;
    if (--it->second == 0) locks_.erase(it);
    return true;
  }

  struct Enumeration {
    std::shared_ptr<UrlCacheView> view;
    std::string pattern;
    bool allEntries = true;
    std::size_t next = 0;
  };

  HANDLE open(Enumeration e) {
    std::lock_guard lock(mutex_);
    auto* handle = new Enumeration(std::move(e));
    handles_.insert(handle);
    return handle;
  }

  Enumeration* get(HANDLE h) {
    std::lock_guard lock(mutex_);
    auto* e = static_cast<Enumeration*>(h);
    return handles_.count(e) ? e : nullptr;
  }

  bool close(HANDLE h) {
    std::lock_guard lock(mutex_);
    auto* e = static_cast<Enumeration*>(h);
    if (!handles_.erase(e)) return false;
    delete e;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> folders_;
  unsigned generation_ = 0;
  std::vector<std::shared_ptr<Container>> containers_;
  std::shared_ptr<UrlCacheView> latest_;
  std::vector<std::string> latestFolders_;  // the folders latest_ was built from
  // Retrievals not yet unlocked, by URL: unlocking an entry nobody
  // retrieved fails, as it does in WinINet.
  std::map<std::string, int> locks_;
  std::set<Enumeration*> handles_;
};

constexpr std::size_t roundUp4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

FILETIME toFileTime(std::uint64_t t) {
  return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFFu), static_cast<DWORD>(t >> 32)};
}

// Writes entry `at` of `view` and its strings into the caller's buffer, or
// reports the size needed.
bool fillRecord(const UrlCacheView& view, std::size_t entry, INTERNET_CACHE_ENTRY_INFOA* info,
                DWORD* size) {
  const UrlCacheView::Entry e = view.entry(entry);
  const std::string localPath = e.localPath();
  const std::string headers = e.headers();
  const std::string_view url = e.url(), extension = e.fileExtension();
  const bool local = !localPath.empty();
  const bool ext = !extension.empty();
  const std::size_t need = sizeof(INTERNET_CACHE_ENTRY_INFOA) + roundUp4(url.size() + 1) +
                           (local ? roundUp4(localPath.size() + 1) : 0) +
                           roundUp4(headers.size()) +
                           (ext ? roundUp4(extension.size() + 1) : 0);
  if (need > 0xFFFFFFFFu) return fail(urlcache::kErrorInvalidData);
  if (!size) return fail(urlcache::kErrorInvalidParameter);
  if (!info || *size < need) {
    *size = static_cast<DWORD>(need);
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  char* base = reinterpret_cast<char*>(info);
  std::size_t at = sizeof(INTERNET_CACHE_ENTRY_INFOA);
  auto put = [&](std::string_view s, bool terminate) {
    char* p = base + at;
    std::memcpy(p, s.data(), s.size());
    if (terminate) p[s.size()] = '\0';
    at += roundUp4(s.size() + (terminate ? 1 : 0));
    return p;
  };
  std::memset(info, 0, sizeof(INTERNET_CACHE_ENTRY_INFOA));
  info->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOA);
  info->lpszSourceUrlName = put(url, true);
  info->lpszLocalFileName = local ? put(localPath, true) : nullptr;
  info->lpHeaderInfo = headers.empty() ? nullptr : put(headers, false);
  info->dwHeaderInfoSize = static_cast<DWORD>(headers.size());
  info->lpszFileExtension = ext ? put(extension, true) : nullptr;
  info->CacheEntryType = e.entryType();
  info->dwUseCount = e.useCount();
  info->dwHitRate = e.hitRate();
  info->dwSizeLow = static_cast<DWORD>(e.size() & 0xFFFFFFFFu);
  info->dwSizeHigh = static_cast<DWORD>(e.size() >> 32);
  info->LastModifiedTime = toFileTime(e.lastModified());
  info->ExpireTime = toFileTime(e.expire());
  info->LastAccessTime = toFileTime(e.lastAccess());
  info->LastSyncTime = toFileTime(e.lastSync());
  info->dwExemptDelta = e.exemptDelta();
  *size = static_cast<DWORD>(need);
  return true;
}

bool matches(const UrlCacheService::Enumeration& e, const UrlCacheView::Entry& entry) {
  if (e.allEntries) return true;
  if (e.pattern == "Cookie:") return (entry.entryType() & COOKIE_CACHE_ENTRY) != 0;
  if (e.pattern.empty()) return (entry.entryType() & COOKIE_CACHE_ENTRY) == 0;
  return entry.url().starts_with(e.pattern);
}

// Fills the next matching entry from e.next on; advances only on success.
BOOL nextEntry(UrlCacheService::Enumeration& e, INTERNET_CACHE_ENTRY_INFOA* info,
               DWORD* size) {
  const UrlCacheView& view = *e.view;
  while (e.next < view.size() && !matches(e, view.entry(e.next))) ++e.next;
  if (e.next >= view.size()) return fail(ERROR_NO_MORE_ITEMS);
  if (!fillRecord(view, e.next, info, size)) return 0;
  lastEnumerated = HeldCopy{e.view, e.next};
  ++e.next;
  return 1;
}

}  // namespace

HANDLE FindFirstUrlCacheEntryA(const char* pattern, INTERNET_CACHE_ENTRY_INFOA* info,
                               DWORD* size) {
  if (refusedWhileWaiting()) return nullptr;
  UrlCacheService& service = UrlCacheService::instance();
  // A new walk: this thread's last entries no longer keep their snapshot.
  lastEnumerated = HeldCopy{};
  lastRetrieved = HeldCopy{};
  UrlCacheService::Enumeration e;
  e.view = service.refresh();
  e.allEntries = pattern == nullptr;
  if (pattern) e.pattern = pattern;
  if (!nextEntry(e, info, size)) return nullptr;
  return service.open(std::move(e));
}

BOOL FindNextUrlCacheEntryA(HANDLE find, INTERNET_CACHE_ENTRY_INFOA* info, DWORD* size) {
  if (refusedWhileWaiting()) return 0;
  UrlCacheService::Enumeration* e = UrlCacheService::instance().get(find);
  if (!e) return fail(urlcache::kErrorInvalidParameter);
  return nextEntry(*e, info, size);
}

BOOL FindCloseUrlCache(HANDLE find) {
  if (!UrlCacheService::instance().close(find)) return fail(urlcache::kErrorInvalidParameter);
  return 1;
}

BOOL RetrieveUrlCacheEntryFileA(const char* url, INTERNET_CACHE_ENTRY_INFOA* info,
                                DWORD* size, DWORD) {
  if (refusedWhileWaiting()) return 0;
  if (!url) return fail(urlcache::kErrorInvalidParameter);
  UrlCacheService& service = UrlCacheService::instance();
  HeldCopy held = lastEnumerated;
  if (!held.at || held.view->entry(*held.at).url() != url || held.view->forgotten(url)) {
    held.view = service.latest();
    held.at = held.view->find(url);
    if (!held.at) {
      held.view = service.refresh();
      held.at = held.view->find(url);
    }
  }
  if (!held.at) return fail(urlcache::kErrorFileNotFound);
  const UrlCacheView& view = *held.view;
  if (!view.entry(*held.at).hasLocalPath()) return fail(urlcache::kErrorInvalidData);
  const browsercache::Status status = view.container(*held.at)->retrieve(view.unpack(*held.at));
  if (!status.isOk()) return fail(urlcache::win32FromStatus(status));
  if (!fillRecord(view, *held.at, info, size)) return 0;
  service.lock(url);
  lastRetrieved = std::move(held);
  return 1;
}

BOOL UnlockUrlCacheEntryFile(const char* url, DWORD) {
  if (!url || !UrlCacheService::instance().unlock(url))
    return fail(urlcache::kErrorFileNotFound);
  return 1;
}

BOOL DeleteUrlCacheEntry(const char* url) { return DeleteUrlCacheEntryReporting(url, nullptr); }

BOOL DeleteUrlCacheEntryReporting(const char* url, std::vector<UrlCacheDeletion>* outcome) {
  if (refusedWhileWaiting()) return 0;
  if (!url) return fail(urlcache::kErrorInvalidParameter);
  UrlCacheService& service = UrlCacheService::instance();
  std::shared_ptr<UrlCacheView> view = service.latest();
  // Every copy went with an earlier call of this snapshot.
  if (view->forgotten(url)) return fail(urlcache::kErrorFileNotFound);
  std::vector<std::size_t> copies = view->copiesOf(url);
  if (copies.empty()) {
    view = service.refresh();
    copies = view->copiesOf(url);
  }
  if (copies.empty()) return fail(urlcache::kErrorFileNotFound);
  DWORD error = 0;
  bool removedAll = true;
  for (const std::size_t at : copies) {
    Container& container = *view->container(at);
    // Nothing is tried on a read-only disk, nor under a running browser,
    // so nothing is half done there.
    const std::string folder = container.folder();
    browsercache::Status writable = browsercache::writablePlace(folder);
    if (writable.isOk())
      if (const std::string why = heldBy(folder); !why.empty()) writable = browsercache::Status::busy(folder + ": " + why);
    const DWORD e =
        urlcache::win32FromStatus(writable.isOk() ? container.remove(view->unpack(at)) : writable);
    if (outcome) outcome->push_back(UrlCacheDeletion{folder, e});
    if (e != urlcache::kErrorSuccess) {
      removedAll = false;
      if (error == 0) error = e;
    }
  }
  // A clear deletes every entry: forgetting one URL keeps it linear, where
  // a fresh snapshot per delete would not be.
  if (removedAll) service.forget(view, url);
  if (error) return fail(error);
  return 1;
}

BOOL GetLastEnumeratedUrlCacheEntryDetails(UrlCacheEntryDetails* details) {
  if (!details) return fail(urlcache::kErrorInvalidParameter);
  const HeldCopy held = lastEnumerated;
  if (!held.at) return fail(ERROR_NO_MORE_ITEMS);
  // Named once per cache and thread: a listing asks for every entry.
  thread_local std::map<std::pair<std::string, std::string>, browsercache::CacheSource> named;
  const browsercache::Container& c = *held.view->container(*held.at);
  const auto key = std::make_pair(c.folder(), std::string(c.storeName()));
  auto it = named.find(key);
  if (it == named.end())
    it = named.emplace(key, browsercache::describeCacheFolder(key.first, key.second)).first;
  details->source = it->second;
  const UrlCacheView::Entry entry = held.view->entry(*held.at);
  details->partition = entry.partition();
  details->noCopy = entry.noCopy();
  return 1;
}

std::vector<browsercache::CacheSource> GetUrlCacheSources() {
  if (refusedWhileWaiting()) return {};
  UrlCacheService& service = UrlCacheService::instance();
  const std::shared_ptr<UrlCacheView> view = service.refresh();
  return service.sources(*view);
}

void SetUrlCacheWaitHook(std::function<void()> hook) { waitHook = std::move(hook); }

DWORD GetLastError() { return lastError; }

std::unique_ptr<browsercache::BodyStream> OpenUrlCacheLocalFile(const char* localFileName,
                                                            DWORD* error) {
  DWORD dummy = 0;
  if (!error) error = &dummy;
  if (!localFileName) {
    *error = urlcache::kErrorInvalidParameter;
    return nullptr;
  }
  if (refusedWhileWaiting()) {
    *error = ERROR_BUSY;
    return nullptr;
  }
  UrlCacheService& service = UrlCacheService::instance();
  // The entry just retrieved, as the run asks for it; any other by its name.
  HeldCopy held = lastRetrieved;
  if (!held.at ||
      !held.view->entry(*held.at).localPathIs(localFileName) ||
      held.view->forgotten(held.view->entry(*held.at).url())) {
    held.view = service.latest();
    held.at = held.view->findLocal(localFileName);
    if (!held.at) {
      held.view = service.refresh();
      held.at = held.view->findLocal(localFileName);
    }
  }
  if (!held.at) {
    *error = urlcache::kErrorFileNotFound;
    return nullptr;
  }
  std::unique_ptr<browsercache::BodyStream> body;
  *error = urlcache::win32FromStatus(
      held.view->container(*held.at)->openBody(held.view->unpack(*held.at), &body));
  return body;
}

}  // namespace tessarine
