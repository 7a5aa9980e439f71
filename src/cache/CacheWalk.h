#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/urlcache/UrlCacheApi.h"

namespace tessarine {

// The starting size of every entry buffer of a walk.
constexpr DWORD kEntryBufferSize = 4096;

// Work for one entry; return false to end the walk after it.
using EntryHandler = std::function<bool(const INTERNET_CACHE_ENTRY_INFOA& entry)>;

// Lets the application handle its pending window messages once.
using MessagePump = std::function<void()>;

// QCoreApplication::processEvents() when an application object exists.
void processPendingMessages();

// Walks the URL cache by the one enumeration protocol every walk uses: a
// 4096-byte buffer per step (dwStructSize = buffer size), grown to exactly
// the size asked for on ERROR_INSUFFICIENT_BUFFER and reset for the next
// step; FindCloseUrlCache with a null handle when the first call fails; the
// pump after every entry but the first. Any other error ends the walk
// silently. Returns the number of entries handed to `onEntry`.
int walkUrlCache(UrlCacheApi& api, const EntryHandler& onEntry,
                 const MessagePump& pump = processPendingMessages);

class EntryBuffer;

// The retrieve step every walk uses: RetrieveUrlCacheEntryFileA with a
// zero-filled buffer of the walk's 4096 bytes, UnlockUrlCacheEntryFile right
// after whatever the outcome, and once more with the size asked for when
// only the buffer was too small. The entry's local file (UTF-8); "" when it
// has none or cannot be had. `buffer` is the caller's, reused.
std::string retrieveLocalFile(UrlCacheApi& api, const std::string& url, EntryBuffer& buffer);

// The number of entries the cache enumerates now.
int CountCacheEntries(UrlCacheApi& api = systemUrlCache(),
                      const MessagePump& pump = processPendingMessages);

// What a clearing did, cache by cache (caches named by their folder).
struct ClearReport {
  std::size_t deleted = 0;                // entries removed, over all caches
  std::vector<std::string> clearedCaches;  // caches that lost entries, as met
  // Caches that kept an entry they were asked to delete, with the first
  // reason (a Win32 code), as met.
  std::vector<std::pair<std::string, DWORD>> refusedCaches;
};

// Why a cache kept an entry, for a user: "in use by another program"...
std::string refusalReason(DWORD error);

// Deletes every entry whose type lacks COOKIE_CACHE_ENTRY, in one walk.
// Returns the number of entries passed to DeleteUrlCacheEntry; `report`,
// when given, receives what happened in each cache.
int ClearCacheEntries(UrlCacheApi& api = systemUrlCache(),
                      const MessagePump& pump = processPendingMessages,
                      ClearReport* report = nullptr);

// For its lifetime, `pump` runs about every 20 ms while a call on `api`
// reads the caches (the first enumeration reads every store), so a window
// never goes unanswered for long; URL cache calls from inside it are
// refused.
class PumpWhileReading {
 public:
  PumpWhileReading(UrlCacheApi& api, MessagePump pump);
  ~PumpWhileReading();
  PumpWhileReading(const PumpWhileReading&) = delete;
  PumpWhileReading& operator=(const PumpWhileReading&) = delete;

 private:
  UrlCacheApi& api_;
};

}  // namespace tessarine
