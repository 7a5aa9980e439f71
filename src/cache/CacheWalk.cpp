#include "cache/CacheWalk.h"

#include <algorithm>

#include <QCoreApplication>

#include "cache/EntryBuffer.h"

namespace tessarine {

void processPendingMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

namespace {

// Closes the enumeration however the walk ends, an error in the entry's
// work included.
struct EnumerationCloser {
  UrlCacheApi& api;
  HANDLE find;
  ~EnumerationCloser() { api.findClose(find); }
};

}  // namespace

int walkUrlCache(UrlCacheApi& api, const EntryHandler& onEntry, const MessagePump& pump) {
  DWORD size = kEntryBufferSize;
  EntryBuffer buffer(size);
  HANDLE find = nullptr;
  for (;;) {
    buffer.reset(size);
    find = api.findFirst(nullptr, buffer.info(), &size);
    if (find) break;
    // Growth must be real, or a confused cache would spin here for ever.
    if (api.lastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) {
      api.findClose(nullptr);
      return 0;
    }
  }
  const EnumerationCloser closer{api, find};
  int handled = 1;
  bool goOn = onEntry(*buffer.info());
  while (goOn) {
    size = kEntryBufferSize;
    for (;;) {
      buffer.reset(size);
      if (api.findNext(find, buffer.info(), &size)) {
        ++handled;
        goOn = onEntry(*buffer.info());
        if (pump) pump();
        break;
      }
      if (api.lastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) {
        goOn = false;
        break;
      }
    }
  }
  return handled;
}

std::string retrieveLocalFile(UrlCacheApi& api, const std::string& url, EntryBuffer& buffer) {
  DWORD size = kEntryBufferSize;
  buffer.reset(size);
  buffer.info()->dwStructSize = 0;
  const BOOL ok = api.retrieve(url.c_str(), buffer.info(), &size);
  const DWORD error = ok ? 0 : api.lastError();
  api.unlock(url.c_str());
  if (ok && buffer.info()->lpszLocalFileName) return buffer.info()->lpszLocalFileName;
  if (ok || error != ERROR_INSUFFICIENT_BUFFER || size <= kEntryBufferSize) return {};
  buffer.reset(size);
  buffer.info()->dwStructSize = 0;
  const BOOL again = api.retrieve(url.c_str(), buffer.info(), &size);
  api.unlock(url.c_str());
  if (!again || !buffer.info()->lpszLocalFileName) return {};
  return buffer.info()->lpszLocalFileName;
}

int CountCacheEntries(UrlCacheApi& api, const MessagePump& pump) {
  return walkUrlCache(api, [](const INTERNET_CACHE_ENTRY_INFOA&) { return true; }, pump);
}

int ClearCacheEntries(UrlCacheApi& api, const MessagePump& pump, ClearReport* report) {
  int passed = 0;
  std::vector<UrlCacheDeletion> outcome;
  walkUrlCache(
      api,
      [&](const INTERNET_CACHE_ENTRY_INFOA& entry) {
        if ((entry.CacheEntryType & COOKIE_CACHE_ENTRY) != 0 || !entry.lpszSourceUrlName)
          return true;
        ++passed;
        outcome.clear();
        api.deleteEntryReporting(entry.lpszSourceUrlName, report ? &outcome : nullptr);
        for (const UrlCacheDeletion& d : outcome) {
          if (d.error == 0) {
            ++report->deleted;
            if (std::find(report->clearedCaches.begin(), report->clearedCaches.end(), d.folder) ==
                report->clearedCaches.end())
              report->clearedCaches.push_back(d.folder);
          } else if (std::none_of(report->refusedCaches.begin(), report->refusedCaches.end(),
                                  [&](const auto& r) { return r.first == d.folder; })) {
            report->refusedCaches.emplace_back(d.folder, d.error);
          }
        }
        return true;
      },
      pump);
  return passed;
}

std::string refusalReason(DWORD error) {
  switch (error) {
    case urlcache::kErrorSharingViolation: return "in use by another program";
    case urlcache::kErrorNotSupported: return "this program does not delete entries of this format";
    case urlcache::kErrorAccessDenied: return "access denied";
    case urlcache::kErrorWriteProtect: return "on a disk mounted read-only";
    case urlcache::kErrorFileNotFound: return "the entry had gone";
    case ERROR_BUSY: return "busy";
  }
  return "error " + std::to_string(error);
}

PumpWhileReading::PumpWhileReading(UrlCacheApi& api, MessagePump pump) : api_(api) {
  api_.setWaitHook(std::move(pump));
}

PumpWhileReading::~PumpWhileReading() { api_.setWaitHook({}); }

}  // namespace tessarine
