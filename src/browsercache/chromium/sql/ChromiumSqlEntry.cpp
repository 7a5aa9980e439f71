#include "browsercache/chromium/sql/ChromiumSqlEntry.h"

#include <algorithm>
#include <memory>

#include "browsercache/http/ResponsePolicy.h"
#include "browsercache/chromium/common/ChromiumCacheKey.h"
#include "browsercache/chromium/common/ChromiumEntryDetails.h"

namespace tessarine::browsercache {
namespace {

// An opener that is never called: coverage is all fromRows() asks.
SparseRangeAssembler::Opener noBytes(const ChromiumSqlEntry::Blob&) {
  return [](std::uint64_t, std::uint64_t, std::unique_ptr<BodyStream>*) {
    return Status::unsupported("never read");
  };
}

}  // namespace

std::optional<ChromiumSqlEntry> ChromiumSqlEntry::fromRows(
    std::int64_t resId, std::int64_t lastUsed, std::int64_t bodyEnd,
    std::int64_t doomed, std::string_view key, std::string_view head,
    std::vector<Blob> blobs) {
  if (doomed != 0 || bodyEnd < 0) return std::nullopt;
  ChromiumSqlEntry e;
  e.url = chromium_key::urlFromKey(key);
  if (e.url.empty()) return std::nullopt;
  auto info = ChromiumResponseInfo::parse(head);
  if (!info) return std::nullopt;
  e.info = std::move(*info);
  e.resId = resId;
  e.key = std::string(key);
  e.lastUsed = lastUsed > 0 ? lastUsed : 0;
  e.bodyEnd = static_cast<std::uint64_t>(bodyEnd);
  std::erase_if(blobs, [](const Blob& b) {
    return b.start < 0 || b.end <= b.start || b.size != b.end - b.start;
  });
  std::stable_sort(blobs.begin(), blobs.end(),
                   [](const Blob& a, const Blob& b) { return a.start < b.start; });
  e.blobs = std::move(blobs);

  // Every body is kept as blob rows: ranges of the resource.
  StoredBody stored;
  stored.size = e.bodyEnd;
  stored.truncated = e.info.truncated;
  stored.rangesCover = [&e](std::uint64_t total) { return e.pieces(noBytes).covers(total); };
  const ResponseVerdict verdict = judgeResponse(e.info.headers, stored);
  e.noCopy = verdict.noCopy;
  if (verdict.hasCopy()) e.wholeLength = verdict.length;
  return e;
}

SparseRangeAssembler ChromiumSqlEntry::pieces(
    const std::function<SparseRangeAssembler::Opener(const Blob&)>& opener)
    const {
  SparseRangeAssembler a;
  for (const Blob& b : blobs)
    a.add(static_cast<std::uint64_t>(b.start),
          static_cast<std::uint64_t>(b.size), opener(b));
  return a;
}

}  // namespace tessarine::browsercache
